// An idle crosstalk worker sleeps until there is work: a new job, a new current job or its stop.
// One signal serves every analyser; a woken worker looks at its own jobs and sleeps again when
// it has none, so an analyser without work costs no CPU time. The sleep is bounded (a quarter
// second), so a change that comes without a wake (the end of a pause) is still seen.
#pragma once

#include <condition_variable>
#include <cstdint>

class Crosstalk_analyzer;

// Waited on with the waiting analyser's own jobs_lock held (hence the "_any" kind).
std::condition_variable_any& crosstalk_worker_wake();
// Wakes idle workers after an analyser's jobs or current job changed (without jobs_lock held).
void wake_crosstalk_worker(Crosstalk_analyzer& analyser);
// Steps the workers of every analyser have made: a window that shows an analysis draws again
// when this moved on, and not while it stands still.
uint64_t crosstalk_steps_done();
