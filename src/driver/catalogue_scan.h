// Catalogue scan: the directory listing into the catalogue, the chain-order
// sort and the newest moment.
#pragma once

#include <string>

#include "record/catalogue.h"
#include "record/run_record.h"

namespace vt {

// Lists the ordinary files of the record's directory (which ends in a
// separator or is empty) matching "*.BGL" in any letter case, in the order the
// OS lists them, into the record's catalogue, replacing what it held. Each
// entry keeps its listed name. A name that is not a BGL name is reported
// ("unknown BGL: <name>"), noted in the record, sets its error flag and takes
// no slot. The 12201st file found while the catalogue is full is a fatal stop
// ("Estouro de NumBols:12201"). Reports "<count> BGL files found".
void ScanCatalogue(TRunRecord& record);

// Sorts the entries into chain order (ChainPrecedes), keeping the listing
// order of entries that the order treats as equal; reports "sorted".
void SortCatalogue(TCatalogue& catalogue);

// Sets catalogue.newest to the latest end moment of the entries (NullMoment
// for an empty catalogue).
void FindNewest(TCatalogue& catalogue);

}  // namespace vt
