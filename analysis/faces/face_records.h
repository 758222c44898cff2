#pragma once

// Face records live in the mesh core, whose topology and final gate need them;
// the analysis code reaches them under its own path.
#include "meshcore/geometry/face_records.h"
