#pragma once
#include <cstdint>
#include <optional>
#include <span>
namespace es {
// The sample format a DVD LPCM packet header gives.
struct LpcmFormat { int sample_rate = 0; int channels = 0; int bits_per_sample = 0; };
}
