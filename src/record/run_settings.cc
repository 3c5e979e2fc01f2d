/*
 * Keeps one process-wide flag that starts clear: once SetErrorsFound raises it, ErrorsFound
 * answers true until ResetErrorsFound, or the testing wrapper around it, clears it again.
 */
#include "record/run_settings.h"

#include "collections/keyed_list.h"

namespace vt {

namespace {
bool errorsFound = false;
}  // namespace

TMergeSettings::TMergeSettings() = default;
TMergeSettings::~TMergeSettings() = default;
TMergeSettings::TMergeSettings(TMergeSettings&&) noexcept = default;
TMergeSettings& TMergeSettings::operator=(TMergeSettings&&) noexcept = default;

bool ErrorsFound() { return errorsFound; }
void SetErrorsFound() { errorsFound = true; }
void ResetErrorsFound() { errorsFound = false; }
void ResetErrorsFoundForTesting() { ResetErrorsFound(); }

}  // namespace vt
