// Helpers for the merge tests: source files as the catalogue passes leave
// them, run-log lines written during a test, and directory listings.
#pragma once

#include "support/log_tail.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bgl/bgl_layout.h"
#include "bgl/bgl_name.h"
#include "merge/merged.h"
#include "record/catalogue.h"
#include "runtime/run_log.h"
#include "support/bgl_builder.h"

namespace vt::testsupport {

// Appends `file` to the chain as the verification pass would record it; the
// listed name is the file's own name unless given.
inline void AddSource(TMerged& chain, const BglFile& file, const std::string& listed = "") {
  chain.AddFile(SobInfoOf(file.header), int32_t(file.payloadSize),
                listed.empty() ? file.name : listed);
}

// Appends a catalogue entry for `file` as the scan and the verification pass
// leave it.
inline TBglEntry& AddEntry(TCatalogue& catalogue, const BglFile& file, bool redundant = false) {
  TBglEntry& entry = catalogue.entries[size_t(catalogue.count++)];
  entry = TBglEntry{};
  EXPECT_EQ(ParseBglName(file.name, entry.name), 0) << file.name;
  entry.chainKey = ChainKeyOf(entry.name);
  entry.redundant = redundant;
  entry.payloadLength = int32_t(file.payloadSize);
  entry.sobHeader = file.header;
  entry.sob = SobInfoOf(file.header);
  catalogue.SetFileName(entry, file.name);
  catalogue.newest = std::max(catalogue.newest, entry.name.info.moment);
  return entry;
}

}  // namespace vt::testsupport
