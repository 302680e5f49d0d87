// Stored configurations of the Brimsel panels. A configuration line shares its stop flag and
// mutex with every copy of it, so that releasing any holder stops the work that reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Brimsel_Configuration_Line {
public:
    Brimsel_Configuration_Line()
        : stop_flag(std::make_shared<std::atomic<bool>>(false)), mutex(std::make_shared<std::mutex>()) {}
    Brimsel_Configuration_Line(const Brimsel_Configuration_Line&) = default;
    Brimsel_Configuration_Line& operator=(const Brimsel_Configuration_Line&) = default;
    Brimsel_Configuration_Line(Brimsel_Configuration_Line&&) noexcept = default;
    Brimsel_Configuration_Line& operator=(Brimsel_Configuration_Line&&) noexcept = default;

    // Sets the shared stop flag and waits for work that holds the line's mutex.
    void stop() {
        if (stop_flag) stop_flag->exchange(true);
        std::cout << "Stop set in line " << std::endl;
        if (mutex) {
            std::lock_guard<std::mutex> wait_for_holder(*mutex);
        }
    }

    std::string name;
    std::vector<double> values;
    // Shared by every copy of the line; freed with the last holder.
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<std::mutex> mutex;
};

class Brimsel_Configuration_container {
public:
    Brimsel_Configuration_container() = default;
    Brimsel_Configuration_container(const Brimsel_Configuration_container&) = default;
    Brimsel_Configuration_container& operator=(const Brimsel_Configuration_container&) = default;
    Brimsel_Configuration_container(Brimsel_Configuration_container&& o) noexcept = default;
    Brimsel_Configuration_container& operator=(Brimsel_Configuration_container&&) noexcept = default;
    ~Brimsel_Configuration_container() {
        for (auto& line : lines) line.stop();
    }

    std::string name;
    uint64_t value_a = 0;
    uint64_t value_b = 0;
    uint64_t value_c = 0;
    uint16_t value_d = 0;
    std::vector<std::vector<double>> tables;
    // The IBIS models of the panels join here when the IBIS reader exists.
    std::vector<int32_t> list_a, list_b, list_c, list_d;
    std::vector<Brimsel_Configuration_Line> lines;
};
