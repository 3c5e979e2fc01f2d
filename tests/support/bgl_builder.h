// Test support: BGL file names and bytes for the tests. The sample files
// themselves (samples/sample_files.h) are named here as testsupport:: names,
// with two helpers only tests need.
//
//   TempDir dir;                                       // temp_dir.h
//   BglFile f = MakeBglFile(0, 4, 'L', At(2011, 12, 6, 0, 0, 0),
//                           At(2011, 12, 6, 23, 59, 59), 100);
//   WriteBglFile(dir.path(), f);                       // BRA420111206235959L.BGL
//   WriteBglFile(dir.path(), WithDefect(f, Defect::kWrongMagic));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "samples/sample_files.h"

namespace vt::testsupport {

using samples::At;
using samples::BglFile;
using samples::BglFileBytes;
using samples::BglIdentity;
using samples::BglName;
using samples::Defect;
using samples::EndMarker;
using samples::MakeBglFile;
using samples::PayloadBytes;
using samples::WithDefect;
using samples::WriteBglFile;
using samples::WriteBytes;

// A name put together from texts, nothing checked: country + tddDigit +
// stamp (normally YYYYMMDDhhmmss) + letter, then "." + extension unless the
// extension is empty. RawBglName("BRA", "", "20111206235959", "L") is the
// 18-character form.
std::string RawBglName(std::string_view country, std::string_view tddDigit, std::string_view stamp,
                       std::string_view letter, std::string_view extension = "BGL");

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

}  // namespace vt::testsupport
