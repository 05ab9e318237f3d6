// libFuzzer entry for the calculator's fields; see CalculatorDriver.h for the input.
#include "CalculatorDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunCalculatorInput(data, size);
    return 0;
}
