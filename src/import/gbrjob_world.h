// A whole stack-up from a Gerber job: the job's material stack-up gives the layers, kinds,
// thicknesses and permittivities; its files give the electrode rasters, vias and silkscreens.
#pragma once

#include <string>

#include "import/gbrjob.h"
#include "world.h"

// Rasterises the file at 600 dpi into the layer's silkscreen (one bit per pixel); the world's
// resolution is restored afterwards. False, with the layer unchanged, when that fails or is empty.
bool set_layer_silkscreen_from_file(World& world, Layer& layer, const std::string& path);

// The world of the job at `dpi`, built from the bottom up (the job lists the top first). A board
// beyond the project's limits comes back without layers (project_limits::world_refusal says why).
World build_world_from_gerber_job(const Gbrjob& job, double dpi);

// The job as a readable text: profile, then per layer its class, material, thickness,
// permittivity and files (polarity, drill type and span).
std::string gerber_job_summary(const Gbrjob& job);
