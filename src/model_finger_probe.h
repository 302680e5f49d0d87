// A touch probe whose shape is a 3D model.
#pragma once

#include "model.h"

class Model_Finger_Probe : public Model {
public:
    bool use_model = false;

    Model_Finger_Probe() = default;
    Model_Finger_Probe(const Model_Finger_Probe&) = default;
    Model_Finger_Probe& operator=(const Model_Finger_Probe&) = default;
    ~Model_Finger_Probe() override = default;
};
