#pragma once
// The configuration of SANE's test backend that the tests scan with: two sources, a gray
// page of 80 x 100 mm at 50 dots per inch, solid black.  A folder holding this as test.conf
// and "test" as dll.conf, named by SANE_CONFIG_DIR, makes SANE load that backend only.

#include <QtCore/QByteArray>

namespace platform::scan::testing {

inline QByteArray testBackendConf() {
    return "number_of_devices 2\nmode Gray\ndepth 8\nresolution_min 1.0\n"
           "resolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
           "test-picture \"Solid black\"\nread-limit false\nread-delay false\n"
           "non-blocking false\nselect-fd false\nenable-test-options false\n"
           "geometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\n"
           "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";
}

}  // namespace platform::scan::testing
