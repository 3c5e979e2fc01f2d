// Little-endian reads and writes of fixed-width integers, for the records that
// BGL files and merged files carry on disk. Never cast raw memory instead.
#pragma once

#include <cstdint>

namespace vt {

inline void PutU16(uint8_t* out, uint16_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}
inline void PutU32(uint8_t* out, uint32_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
  out[2] = uint8_t(value >> 16);
  out[3] = uint8_t(value >> 24);
}
inline uint16_t GetU16(const uint8_t* in) { return uint16_t(in[0] | (in[1] << 8)); }
inline uint32_t GetU32(const uint8_t* in) {
  return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) |
         (uint32_t(in[3]) << 24);
}
inline void PutI16(uint8_t* out, int16_t value) { PutU16(out, uint16_t(value)); }
inline void PutI32(uint8_t* out, int32_t value) { PutU32(out, uint32_t(value)); }
inline int16_t GetI16(const uint8_t* in) { return int16_t(GetU16(in)); }
inline int32_t GetI32(const uint8_t* in) { return int32_t(GetU32(in)); }

}  // namespace vt
