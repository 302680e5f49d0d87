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

// The wizard's layer list is rewritten (silkscreens removed, via entries inserted). On an
// exhausted resource the message is shown and an empty World comes back.
World generate_stackup_from_wizard(Wizard_Data& wizard, const Stackup_message& message = {});
