#include "world_model.h"

World_Model::World_Model() = default;
