#pragma once

class CMSComm;
class COsServices;

// What a link session is built on: the serial control it drives and the
// operating system services its port discovery asks.
class CLinkHost {
  public:
    virtual ~CLinkHost() = default;
    virtual CMSComm& Comm() = 0;
    virtual COsServices& OsServices() = 0;
};
