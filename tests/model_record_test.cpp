#include <gtest/gtest.h>

#include <cfloat>

#include "finger_probe.h"
#include "model.h"
#include "model_finger_probe.h"
#include "multi_finger_probe.h"
#include "primitive_model.h"

TEST(ModelRecord, NewModelHasItsDefaults) {
    Model m;
    EXPECT_EQ(m.name, "3D model");
    EXPECT_EQ(m.scale, 1.0);
    EXPECT_TRUE(m.is_visible);
    EXPECT_TRUE(m.is_physical);
    EXPECT_TRUE(m.same_permittivity_for_all_children);
    EXPECT_EQ(m.get_progress_max(), 4096);
    const Float_Matrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(m.rotation, identity);
    EXPECT_EQ(m.inverse_rotation, identity);
    ASSERT_TRUE(m.vertices && m.octree && m.face_front_outside && m.quick_grid_faces);
    EXPECT_TRUE(m.vertices->empty());
}

TEST(ModelRecord, CopyAssignmentSharesGeometryAndKeepsErrorEstimate) {
    Model a;
    a.vertices->push_back(V3d(1, 2, 3));
    a.error_estimate = 7.0;
    Model b(a);
    EXPECT_EQ(b.vertices.get(), a.vertices.get());
    Model c;
    c.error_estimate = 2.0;
    c = a;
    EXPECT_EQ(c.vertices.get(), a.vertices.get());
    EXPECT_EQ(a.vertices.use_count(), 3);
    EXPECT_EQ(c.error_estimate.load(), 2.0);
    EXPECT_EQ(b.error_estimate.load(), 7.0);
}

TEST(ModelRecord, FaceValueOutsideTheArrayIsNoLimit) {
    Model m;
    m.face_gap = {0.5, 0.25};
    EXPECT_EQ(m.get_face_value(-1), DBL_MAX);
    EXPECT_EQ(m.get_face_value(2), DBL_MAX);
    EXPECT_EQ(m.get_face_value(1), 0.25);
}

TEST(ProbeRecords, DefaultsOfTheProbes) {
    Model_Finger_Probe probe;
    EXPECT_FALSE(probe.use_model);
    Finger_Probe finger;
    ASSERT_EQ(finger.positions.size(), 1u);
    Multi_Finger_Probe area;
    EXPECT_EQ(area.samples_x, 21);
    EXPECT_EQ(area.samples_y, 21);
    EXPECT_EQ(area.selected_position, 0u);
    EXPECT_EQ(area.cached_samples[0], -1);
    EXPECT_FLOAT_EQ(area.touch_density, 25.0f);
    EXPECT_TRUE(area.two_sided);
    Primitive_Model spring;
    EXPECT_EQ(spring.spring_to_layer, -1);
}
