// The serial number search over a typical FCI.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "card/fci.h"

namespace {

// The lengths nest: 0x22 is the 34 bytes after the first two, 0x16 the 22 from BF 0C on, 0x13 the
// 19 from C7 on. The serial is the 8 bytes after C7 08.
constexpr std::array<uint8_t, 36> kFci = {0x6F, 0x22, 0x84, 0x08, '1',  'T',  'I',  'C',  '.',
                                          'I',  'C',  'A',  0xA5, 0x16, 0xBF, 0x0C, 0x13, 0xC7,
                                          0x08, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D,
                                          0x53, 0x07, 0x0A, 0x3C, 0x13, 0x05, 0x10, 0x01, 0x01};

void BM_FciFindSerial(benchmark::State &state)
{
    std::array<uint8_t, 8> serial{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            talvo::Calypso_FciFindSerial(kFci.data(), kFci.size(), serial.data()));
        // Makes the compiler treat serial as read, so the writes to it stay.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFci.size());
}
BENCHMARK(BM_FciFindSerial);

}  // namespace
