#include "console_job.h"

#include <iomanip>
#include <ostream>

namespace {

void write_percentage(std::ostream& out, double percent) {
    out << "\r" << std::setw(10) << percent << "%          ";
}

}  // namespace

void run_console_job(Threadable_Object& job, std::ostream& out) {
    struct Final_Line {
        std::ostream& out;
        ~Final_Line() {
            write_percentage(out, 100);
            out << std::endl;
        }
    };
    Final_Line final_line{out};
    run_job_on_console_thread(job, [&out](Threadable_Object& j, int max) {
        if (j.done.load(std::memory_order_relaxed)) return;
        // Computed in single precision like the progress bar of the window.
        const float percent = max > 0 ? static_cast<float>(j.progress.load(std::memory_order_relaxed)) * 100.0f /
                                            static_cast<float>(max)
                                      : 0.0f;
        write_percentage(out, static_cast<double>(percent));
        out.flush();
    });
}
