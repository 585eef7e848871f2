#pragma once
// The configuration of SANE's test backend that the tests scan with: two sources, a gray
// page of 80 x 100 mm at 50 dots per inch, solid black.  A folder holding this as test.conf
// and "test" as dll.conf, named by SANE_CONFIG_DIR, makes SANE load that backend only.

#include <dlfcn.h>
#include <sane/sane.h>

#include <QtCore/QByteArray>
#include <string>

namespace platform::scan::testing {

// Keeps SANE's test backend loaded once SANE has let it go, so that what it leaves
// allocated is still traced to it (and passed over by the leak check's list of system
// libraries) instead of to a module that is gone.  The backend lies in the "sane" folder
// beside SANE's own library.
inline void keepTestBackendLoaded() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&sane_init), &info) || !info.dli_fname) return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "sane/libsane-test.so.1";
    dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
}

inline QByteArray testBackendConf() {
    return "number_of_devices 2\nmode Gray\ndepth 8\nresolution_min 1.0\n"
           "resolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
           "test-picture \"Solid black\"\nread-limit false\nread-delay false\n"
           "non-blocking false\nselect-fd false\nenable-test-options false\n"
           "geometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
           "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";
}

}  // namespace platform::scan::testing
