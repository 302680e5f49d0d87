// Building blocks for hand-written byte fixtures of the binary archive.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// "01 0a ff" -> the three bytes.
inline std::string hex(const char* text) {
    std::string out;
    // Spaces are skipped only between bytes: a byte is two adjacent digits, and both must be there
    // because the pointer moves on by two.
    for (const char* c = text; *c;) {
        if (*c == ' ') { ++c; continue; }
        out.push_back(static_cast<char>(std::stoi(std::string(c, 2), nullptr, 16)));
        c += 2;
    }
    return out;
}

// Copies the value as it lies in memory, so the order is little-endian on a little-endian host:
// u32(1) gives 01 00 00 00. T must be trivially copyable.
template <class T>
std::string le_bytes(T v) {
    std::string out(sizeof(T), '\0');
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}
inline std::string u64(uint64_t v) { return le_bytes(v); }
inline std::string u32(uint32_t v) { return le_bytes(v); }
inline std::string i32(int32_t v) { return le_bytes(v); }
inline std::string f64(double v) { return le_bytes(v); }
inline std::string f32(float v) { return le_bytes(v); }
inline std::string u8(uint8_t v) { return le_bytes(v); }
// The count is in bytes: str("ab") is ten bytes long.
inline std::string str(const std::string& s) { return u64(s.size()) + s; }
