#include "v3d.h"

#include <iostream>

void V3d::print(const V3d& v) {
    std::cout << "x " << v.x << " y " << v.y << " z " << v.z << "\n";
}
