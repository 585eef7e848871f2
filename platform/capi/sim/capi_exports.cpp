// The C functions of libcapi20, answered by the simulated exchange.

#include <sys/time.h>

#include "platform/capi/sim/capi_exchange.h"

using capisim::Exchange;

extern "C" {

__attribute__((visibility("default"))) unsigned capi20_register(unsigned MaxLogicalConnection,
                                                                unsigned MaxBDataBlocks,
                                                                unsigned MaxBDataLen,
                                                                unsigned* ApplIDp) {
    return Exchange::instance().registerApplication(MaxLogicalConnection, MaxBDataBlocks,
                                                    MaxBDataLen, ApplIDp);
}

__attribute__((visibility("default"))) unsigned capi20_release(unsigned ApplID) {
    return Exchange::instance().release(ApplID);
}

__attribute__((visibility("default"))) unsigned capi20_put_message(unsigned ApplID,
                                                                   unsigned char* Msg) {
    return Exchange::instance().putMessage(ApplID, Msg);
}

__attribute__((visibility("default"))) unsigned capi20_get_message(unsigned ApplID,
                                                                   unsigned char** Buf) {
    return Exchange::instance().getMessage(ApplID, Buf);
}

__attribute__((visibility("default"))) unsigned capi20_waitformessage(unsigned ApplID,
                                                                      struct timeval* TimeOut) {
    return Exchange::instance().waitForMessage(ApplID, TimeOut);
}

__attribute__((visibility("default"))) unsigned char* capi20_get_manufacturer(unsigned Ctrl,
                                                                              unsigned char* Buf) {
    if (!Buf) return nullptr;
    Exchange::instance().manufacturer(Ctrl, Buf);
    return Buf;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_version(unsigned Ctrl,
                                                                         unsigned char* Buf) {
    if (!Buf) return nullptr;
    Exchange::instance().version(Ctrl, Buf);
    return Buf;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_serial_number(unsigned Ctrl,
                                                                               unsigned char* Buf) {
    if (!Buf) return nullptr;
    Exchange::instance().serialNumber(Ctrl, Buf);
    return Buf;
}

__attribute__((visibility("default"))) unsigned capi20_get_profile(unsigned Controller,
                                                                   unsigned char* Buf) {
    if (!Buf) return 0x1108;
    return Exchange::instance().profile(Controller, Buf);
}

__attribute__((visibility("default"))) unsigned capi20_isinstalled(void) {
    return Exchange::instance().installed();
}

__attribute__((visibility("default"))) int capi20_fileno(unsigned ApplID) {
    return Exchange::instance().fileNo(ApplID);
}

}  // extern "C"
