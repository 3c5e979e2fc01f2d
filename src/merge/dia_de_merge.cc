/*
 * Finds or creates the chain records of one day group, looking each up by the encoded bytes of its
 * chain key.
 */
#include "merge/dia_de_merge.h"

namespace vt {

TDiaDeMerge::TDiaDeMerge(TMoment dayKey)
    : TObjectComChaveInt(SecondsOfMoment(dayKey)),
      FChains(std::make_unique<TObjectComChaveList>(true, false)) {}

// Destroys every TMerged of the group with the list.
TDiaDeMerge::~TDiaDeMerge() = default;

TMerged& TDiaDeMerge::Chain(int i) const { return static_cast<TMerged&>(FChains->Items(i)); }

TMerged& TDiaDeMerge::ChainFor(const TChainKey& key) {
  uint8_t keyBytes[TChainKey::kSize];
  Encode(key, keyBytes);
  if (TNoDeArvoreComChave* found = FChains->Find(keyBytes, false)) {
    // The cast holds because ChainFor puts only TMerged objects into this list.
    return static_cast<TMerged&>(*found);
  }
  return FChains->AddNew<TMerged>(key);
}

}  // namespace vt
