// Builds a new stack-up from the new-project wizard's data: silkscreens attached to their
// neighbouring metal layers, one via layer between every two metal layers, every design file
// rasterised over the board at the wizard's resolution.
#pragma once

#include <functional>
#include <string>

#include "import/wizard_data.h"
#include "world.h"

// Messages for the user (the GUI shows them in a box; by default they go to standard output).
using Stackup_message = std::function<void(const std::string& text)>;

// Why the wizard's board, resolution, thicknesses or permittivity would make a project that
// cannot be opened again (the loader's limits), or empty.
std::string wizard_refusal(const Wizard_Data& wizard);

// The wizard's layer list is rewritten (silkscreens removed, via entries inserted). On an
// exhausted resource, or when the wizard's values or the stack-up built from its files are beyond
// what a project may hold, the message is shown and an empty World comes back.
World generate_stackup_from_wizard(Wizard_Data& wizard, const Stackup_message& message = {});
