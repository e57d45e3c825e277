// The writing of a planned pack: the archive is written to a temporary file beside it and
// renamed into place at the end, each member in its turn, with a status line for each.
#pragma once

#include <string>
#include <vector>

#include "pack/PackPlan.h"
#include "pack/Packing.h"

class TManifestSource;

// Writes members (as PlanPack gave them) to archivePath (a full name). With a manifest
// source, its blobs and original archive are used, and each member's line tells what became
// of it; without, "Packing: NAME" comes before each member. Returns the counts.
TPackTotals WritePack(const std::string& archivePath, const std::vector<TMemberSource>& members,
                      TManifestSource* source, const TPackOptions& options, TStatusSink& status);
