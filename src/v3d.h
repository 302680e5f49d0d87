// Value types for every point, direction and pixel position of the model.
#pragma once

#include <cmath>
#include <cstdint>

struct V3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr V3d() = default;
    constexpr V3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    // Summed strictly left to right; the solver's numbers depend on this order.
    static constexpr double dot(const V3d& a, const V3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static constexpr V3d cross(const V3d& a, const V3d& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static double length(const V3d& v) { return std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z); }
    // A vector whose length compares equal to zero (including underflow) comes back unchanged.
    static V3d normalized(const V3d& v) {
        const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (len == 0.0) return v;
        const double r = 1.0 / len;
        return {v.x * r, v.y * r, v.z * r};
    }
    // Diagnostic line "x <x> y <y> z <z>" on standard output.
    static void print(const V3d& v);

    double length() const { return length(*this); }
    V3d normalized() const { return normalized(*this); }

    constexpr V3d operator+(const V3d& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr V3d operator-(const V3d& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr V3d operator-() const { return {-x, -y, -z}; }
    constexpr V3d operator*(double s) const { return {x * s, y * s, z * s}; }
    constexpr V3d& operator+=(const V3d& o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr V3d& operator-=(const V3d& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr V3d& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    constexpr bool operator==(const V3d& o) const = default;
};

inline constexpr double dot(const V3d& a, const V3d& b) { return V3d::dot(a, b); }
inline constexpr V3d cross(const V3d& a, const V3d& b) { return V3d::cross(a, b); }

struct V3i {
    int32_t x = 0;  // raster column
    int32_t y = 0;  // raster row
    int32_t z = 0;  // layer index, 0 = bottom

    constexpr V3i() = default;
    constexpr V3i(int32_t x_, int32_t y_, int32_t z_) : x(x_), y(y_), z(z_) {}

    constexpr V3i operator*(const V3i& o) const { return {x * o.x, y * o.y, z * o.z}; }
    constexpr V3i operator*(int32_t s) const { return {s * x, s * y, s * z}; }
    constexpr V3i operator+(const V3i& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr V3i operator-(const V3i& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr bool operator==(const V3i& o) const = default;
};
