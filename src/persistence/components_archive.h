// Archive records of the user's crosstalk-circuit components.
#pragma once

#include <string>

#include "custom_components.h"
#include "persistence/archive.h"

CEREAL_CLASS_VERSION(Custom_Components, 2)
CEREAL_CLASS_VERSION(Custom_Component, 12)
CEREAL_CLASS_VERSION(IbisConfig, 3)

// Program version text of the project being read ("v10.2.2"); empty for projects that store
// none. Component records of a few older program versions are told apart by it.
inline std::string loaded_project_version;

void save(Output_Archive& ar, const Custom_Components& c, std::uint32_t version);
void load(Input_Archive& ar, Custom_Components& c, std::uint32_t version);
void save(Output_Archive& ar, const Custom_Component& c, std::uint32_t version);
void load(Input_Archive& ar, Custom_Component& c, std::uint32_t version);
void save(Output_Archive& ar, const IbisConfig& c, std::uint32_t version);
void load(Input_Archive& ar, IbisConfig& c, std::uint32_t version);

// Whether a component record of class version 2 or older, in a project of the given program
// version, stores its kind in two bytes (the newer form) instead of four.
bool component_type_is_short(std::uint32_t version, const std::string& project_version);
