#pragma once
// The graphics driver's settings interface as the start-up step sees it: its
// one export, the interface identifiers of the twelve entry points, their
// signatures, and the records they exchange.
//
// The records are plain byte arrays of fixed sizes with little-endian fields
// at fixed byte offsets, so their layout never depends on the compiler or on
// the width of a pointer. Every record begins with a version word: its size
// in bytes in the low 16 bits, the structure version in the high 16 bits.
// A value-initialised record (`DriverProfileRecord record{};`) is all zeros.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The export that hands out the entry points.
constexpr char kDriverQueryInterfaceExport[] = "nvapi_QueryInterface";

// Status of every entry point: 0 on success, negative on failure.
constexpr int32_t kDriverOk = 0;
constexpr int32_t kDriverProfileNotFound = -163;

// Interface identifiers of the entry points.
namespace driver_id {
constexpr uint32_t kCreateApplication = 0x4347A9DE;
constexpr uint32_t kCreateProfile = 0xCC176068;
constexpr uint32_t kCreateSession = 0x0694D52E;
constexpr uint32_t kDeleteProfile = 0x17093206;
constexpr uint32_t kDestroySession = 0xDAD9CFF8;
constexpr uint32_t kEnumApplications = 0x7FA2173A;
constexpr uint32_t kFindProfileByName = 0x7E4A9A0B;
constexpr uint32_t kGetProfileInfo = 0x61CD6FD6;
constexpr uint32_t kLoadSettings = 0x375DBD6B;
constexpr uint32_t kSaveSettings = 0xFCBC7E14;
constexpr uint32_t kSetSetting = 0x577DD202;
constexpr uint32_t kInitialize = 0x0150E828;
}  // namespace driver_id

// The interface's string: 2048 UTF-16 code units, zero after the text.
constexpr std::size_t kDriverStringUnits = 2048;
using DriverString = std::array<uint16_t, kDriverStringUnits>;
static_assert(sizeof(DriverString) == 4096, "a driver string is 4096 bytes");

// Fields of a record are read and written through these, byte by byte, so
// that the bytes are little-endian whatever the host does.
template <std::size_t Size>
struct alignas(4) DriverRecord {
  static constexpr std::size_t kSize = Size;
  unsigned char bytes[Size];

  uint32_t word(std::size_t offset) const {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
  }
  void set_word(std::size_t offset, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
  }
  uint16_t unit(std::size_t offset, std::size_t index) const {
    const std::size_t at = offset + 2 * index;
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
  }
  void read_string(std::size_t offset, DriverString& out) const {
    for (std::size_t i = 0; i < kDriverStringUnits; ++i) out[i] = unit(offset, i);
  }
  void write_string(std::size_t offset, const DriverString& text) {
    for (std::size_t i = 0; i < kDriverStringUnits; ++i) {
      bytes[offset + 2 * i] = static_cast<unsigned char>(text[i]);
      bytes[offset + 2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
  }
  // True when the string at `offset` equals `text` in all of its units.
  bool string_equals(std::size_t offset, const DriverString& text) const {
    for (std::size_t i = 0; i < kDriverStringUnits; ++i) {
      if (unit(offset, i) != text[i]) return false;
    }
    return true;
  }
};

// A profile: its name, and what the driver reports about it.
struct DriverProfileRecord : DriverRecord<4116> {
  static constexpr uint32_t kVersion = 0x00011014;
  static constexpr std::size_t kVersionOffset = 0;
  static constexpr std::size_t kNameOffset = 4;
  static constexpr std::size_t kGpuSupportOffset = 4100;
  static constexpr std::size_t kApplicationCountOffset = 4108;
};

// One setting of a profile: its id, value type and current value.
struct DriverSettingRecord : DriverRecord<12320> {
  static constexpr uint32_t kVersion = 0x00013020;
  static constexpr std::size_t kVersionOffset = 0;
  static constexpr std::size_t kSettingIdOffset = 4100;
  static constexpr std::size_t kValueTypeOffset = 4104;
  static constexpr std::size_t kCurrentValueOffset = 8220;
};

// One application a profile lists, by executable file name.
struct DriverApplicationRecord : DriverRecord<16392> {
  static constexpr uint32_t kVersion = 0x00024008;
  static constexpr std::size_t kVersionOffset = 0;
  static constexpr std::size_t kPredefinedOffset = 4;
  static constexpr std::size_t kNameOffset = 8;
};

namespace driver_layout {
template <typename Record>
constexpr bool holds(std::size_t offset, std::size_t size) {
  return offset % 2 == 0 && offset + size <= Record::kSize;
}
template <typename Record>
constexpr bool well_formed() {
  return sizeof(Record) == Record::kSize && (Record::kVersion & 0xFFFFu) == Record::kSize &&
         Record::kVersionOffset == 0 && std::is_standard_layout<Record>::value &&
         std::is_trivially_copyable<Record>::value;
}
}  // namespace driver_layout

// Arrays of records go to the interface as they lie in memory, so each
// record must be exactly its size, with its version word saying so.
static_assert(driver_layout::well_formed<DriverProfileRecord>(), "profile record layout");
static_assert(driver_layout::well_formed<DriverSettingRecord>(), "setting record layout");
static_assert(driver_layout::well_formed<DriverApplicationRecord>(), "application record layout");
static_assert(sizeof(DriverProfileRecord) == 4116 && sizeof(DriverSettingRecord) == 12320 &&
                  sizeof(DriverApplicationRecord) == 16392,
              "record sizes");
static_assert(DriverProfileRecord::kNameOffset == 4 &&
                  driver_layout::holds<DriverProfileRecord>(DriverProfileRecord::kNameOffset, 4096) &&
                  DriverProfileRecord::kGpuSupportOffset == 4 + 4096 &&
                  DriverProfileRecord::kApplicationCountOffset == 4108 &&
                  driver_layout::holds<DriverProfileRecord>(DriverProfileRecord::kApplicationCountOffset, 4),
              "profile record fields");
static_assert(DriverSettingRecord::kSettingIdOffset == 4 + 4096 &&
                  DriverSettingRecord::kValueTypeOffset == 4104 &&
                  DriverSettingRecord::kCurrentValueOffset == 8220 &&
                  driver_layout::holds<DriverSettingRecord>(DriverSettingRecord::kCurrentValueOffset, 4),
              "setting record fields");
static_assert(DriverApplicationRecord::kPredefinedOffset == 4 &&
                  DriverApplicationRecord::kNameOffset == 8 &&
                  driver_layout::holds<DriverApplicationRecord>(DriverApplicationRecord::kNameOffset + 4096,
                                                                3 * 4096),
              "application record fields");
static_assert(sizeof(DriverApplicationRecord[2]) == 2 * 16392, "application records lie end to end");

// Opaque handles the interface hands out.
using DriverSession = struct DriverSessionHandle*;
using DriverProfile = struct DriverProfileHandle*;

// The export and the entry points. Strings go by the address of their
// first unit; records by address; counts and handles out through pointers.
using DriverQueryInterfaceFn = void* (*)(uint32_t interface_id);
using DriverCreateApplicationFn = int32_t (*)(DriverSession, DriverProfile, DriverApplicationRecord*);
using DriverCreateProfileFn = int32_t (*)(DriverSession, DriverProfileRecord*, DriverProfile*);
using DriverCreateSessionFn = int32_t (*)(DriverSession*);
using DriverDeleteProfileFn = int32_t (*)(DriverSession, DriverProfile);
using DriverDestroySessionFn = int32_t (*)(DriverSession);
using DriverEnumApplicationsFn = int32_t (*)(DriverSession, DriverProfile, uint32_t start_index,
                                             uint32_t* count, DriverApplicationRecord* records);
using DriverFindProfileByNameFn = int32_t (*)(DriverSession, const uint16_t* name, DriverProfile*);
using DriverGetProfileInfoFn = int32_t (*)(DriverSession, DriverProfile, DriverProfileRecord*);
using DriverLoadSettingsFn = int32_t (*)(DriverSession);
using DriverSaveSettingsFn = int32_t (*)(DriverSession);
using DriverSetSettingFn = int32_t (*)(DriverSession, DriverProfile, DriverSettingRecord*);
using DriverInitializeFn = int32_t (*)();
