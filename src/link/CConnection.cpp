/*
 * Builds "baud,P,data,stop" from the fields, cutting parity to its first letter; empty parity
 * gives "9600,,8,1".
 */
#include "CConnection.h"

std::string CConnection::SettingsString() const {
    std::string s = baudRate;
    s += ',';
    if (!parity.empty())
        s += parity.front();
    s += ',';
    s += dataBits;
    s += ',';
    s += stopBits;
    return s;
}
