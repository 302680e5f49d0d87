// GLX swap control lives apart: the X11 headers define macros (None, Status, Bool) that clash
// with the toolkit's and the overlay's names.
#include <GL/glew.h>
#include <GL/glxew.h>

#include "korGL/gl_swap_control.h"

int enable_vertical_sync() {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (display == nullptr || drawable == 0) return 0;
    if (GLXEW_EXT_swap_control && glXSwapIntervalEXT != nullptr) {
        glXSwapIntervalEXT(display, drawable, 1);
        return 1;
    }
    if (GLXEW_MESA_swap_control && glXSwapIntervalMESA != nullptr) {
        glXSwapIntervalMESA(1);
        return 2;
    }
    return 0;
}
