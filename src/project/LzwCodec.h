// The LZW block codec (compression method 2 of the project file): variable-width codes
// of DataBits + 1 up to MaxBits bits, packed most significant bit first, with a clear code
// (2^DataBits) that restarts the table when it is full and an end code (clear + 1).
#pragma once

#include <cstdint>
#include <functional>

namespace lumo {

// Delivers at most max_count bytes into buffer; returns how many, 0 at the end.
using TLzwReadProc = std::function<int(uint8_t* buffer, int max_count)>;
// Takes count bytes.
using TLzwWriteProc = std::function<void(const uint8_t* buffer, int count)>;

// The parameters of the project file's blocks.
inline constexpr int kLzwDataBits = 8;
inline constexpr int kLzwMaxBits = 13;

// Parameters: 1 <= data_bits <= 8, max(data_bits + 1, 3) <= max_bits <= 16; others raise
// ELumoException. With data_bits below 8 every input byte must be below 2^data_bits.
void LzwEncode(int data_bits, int max_bits, const TLzwReadProc& read, const TLzwWriteProc& write);

// Expands what LzwEncode produced. Damaged data (no leading clear code, a code that is not
// defined yet, data that ends before the end code, a full table without a clear code)
// raises ELumoException; so does output beyond max_output bytes when max_output >= 0.
// Empty input gives empty output.
void LzwDecode(int data_bits, int max_bits, const TLzwReadProc& read, const TLzwWriteProc& write,
               int64_t max_output = -1);

}  // namespace lumo
