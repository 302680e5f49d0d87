// A program whose worlds live in static storage (a benchmark's cases, a fuzzing harness's sample
// world) must return from main and end: their crosstalk workers are stopped during static
// destruction, and what the workers wait on must still exist then. The workers sleep on it
// before main returns.
#include <chrono>
#include <thread>

#include "crosstalk.h"

int main() {
    static Crosstalk_analyzer analysers[3];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every worker asleep, waiting
    return 0;
}
