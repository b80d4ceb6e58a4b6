#pragma once
// The process-wide cache of parsed step-input documents, keyed by the exact
// text that names a document (a path as passed, or inline JSON). A document is
// therefore read, and its parameter warning printed, at most once between two
// clearings; every run clears the cache when it starts.
//
// One mutex guards the cache; documents are loaded while it is held, so two
// threads asking for new documents wait for each other.
#include <memory>
#include <string>

#include "model/step_inputs_document.h"

namespace KestravaBase {

// The cached document for that exact text, loaded and inserted on first use.
// A failed load caches nothing and throws what LoadStepInputsDocument threw.
// The document is shared: it stays valid for as long as the caller holds it,
// even when a run starting on another thread clears the cache meanwhile.
std::shared_ptr<const StepInputsDocument> CachedStepInputsDocument(const std::string& document);

// Empties the cache; every run starts with it empty.
void ClearStepInputsCache();

}  // namespace KestravaBase
