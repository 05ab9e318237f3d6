// libFuzzer entry for the receive side; see ReceiveDriver.h for the input.
#include "ReceiveDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunReceiveInput(data, size);
    return 0;
}
