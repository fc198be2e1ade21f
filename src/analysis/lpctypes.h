// Array and record types of the analysis module. Arrays are declared with their Pascal-style
// lower bound kept: element 0 exists but numerical arrays are used from index 1.
#pragma once

constexpr int mpbin = 1024;   // last index of a data array
constexpr int maxpoles = 16;  // last index of a RealArrayMP
constexpr int mp1 = 129;      // last index of a ComplexArrayMp1

struct Complex {
    double r;
    double i;
};

typedef double data[mpbin + 1];            // 0 .. 1024
typedef double RealArrayMP[maxpoles + 1];  // 0 .. 16
typedef Complex ComplexArrayMp1[mp1 + 1];  // 1 .. 129 (element 0 unused)
