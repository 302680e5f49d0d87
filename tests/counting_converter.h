// A Gerber converter that counts its runs: a shell script that notes each run in a file of its
// folder and hands it to the built converter. Tests point gerber_converter_path at it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class Counting_Converter {
public:
    // `folder` must exist and hold no quote; `real` is the converter that does the work.
    Counting_Converter(const std::string& folder, const std::string& real)
        : path(folder + "/counting_converter"), runs_(folder + "/converter_runs") {
        std::ofstream(path) << "#!/bin/sh\nprintf x >> '" << runs_ << "'\nexec '" << real << "' \"$@\"\n";
        ::chmod(path.c_str(), 0755);
        std::ofstream{runs_};
    }
    size_t runs() const {
        std::ifstream in(runs_, std::ios::binary);
        return static_cast<size_t>(std::distance(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    void reset() const { std::ofstream{runs_}; }
    const std::string path;

private:
    const std::string runs_;
};
