// Running a job in script mode: one thread for the job, its percentage printed on one console
// line every 10 ms ("\r", the value in a 10-wide field, "%" and ten blanks), a final 100 line.
#pragma once

#include <iosfwd>

#include "threadable_object.h"

// Rethrows the job's exception after its thread has ended.
void run_console_job(Threadable_Object& job, std::ostream& out);
