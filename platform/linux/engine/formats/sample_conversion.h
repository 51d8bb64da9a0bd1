// Samples carried from one sample type into another at their true values.
#pragma once

#include <array>
#include <cstddef>

#include "sample_type.h"

// Every sample type, in the order in which it would carry samples of `type`: the type itself,
// then the types that hold every value of it, then those that lose least.
std::array<SampleType, 6> CarryingTypes(SampleType type);

// Converts `samples` samples of `from` at `in` into `to` at `out`; the two must not overlap.
// Integers keep their level when widened or narrowed (the bits that the narrower type has no
// room for are dropped); floats reach integers scaled so that 1.0 is full scale, rounded to the
// nearest value and clipped to the integer's range, and integers reach floats on the same scale.
void ConvertSamples(SampleType from, const void* in, SampleType to, void* out, std::size_t samples);

// One sample of `type` at `at` on the scale where 1.0 is full, exactly; and a value on that
// scale stored as a sample of `type`, rounded and clipped for an integer type.
double SampleValue(SampleType type, const void* at);
void StoreSampleValue(SampleType type, double value, void* at);

// Converts `samples` samples stored as `storage` at `in` into the type that they are yielded
// in (S16 for A-law and u-law, S32 for 64-bit integers) at `out`.
void ConvertStoredSamples(SampleStorage storage, const void* in, void* out, std::size_t samples);
