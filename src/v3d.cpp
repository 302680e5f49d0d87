#include "v3d.h"

#include "debug_output.h"

void V3d::print(const V3d& v) {
    debug_out() << "x " << v.x << " y " << v.y << " z " << v.z << "\n";
}
