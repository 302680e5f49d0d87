// The start values of the crosstalk window's IBIS state: the one process-wide record as the
// program finds it before anything ran, and a fresh record of the same type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korGL/crosstalk_gui_ibis.h"

namespace {

// `state` as it stands when main begins, before any test can touch it.
struct Start_Snapshot : testing::Environment {
    static Ibis_Gui_State copy;
    void SetUp() override { copy = state; }
};
Ibis_Gui_State Start_Snapshot::copy;
testing::Environment* const snapshot = testing::AddGlobalTestEnvironment(new Start_Snapshot);

void expect_start_values(const Ibis_Gui_State& s) {
    EXPECT_EQ(s.ibis, IBIS{});
    EXPECT_TRUE(s.ibis.components.empty());
    EXPECT_EQ(s.activeComponent, 0);
    EXPECT_TRUE(s.currentIbis.name.empty());
    EXPECT_TRUE(s.currentIbis.fileName.empty());
    EXPECT_TRUE(s.currentIbis.pins.empty());
    EXPECT_TRUE(s.currentIbis.models.empty());
    EXPECT_FALSE(s.loaded);
    EXPECT_TRUE(s.pinConfigs.empty());
    EXPECT_TRUE(s.selectedPins.empty());
    EXPECT_FALSE(s.hideNc);
    EXPECT_STREQ(s.pinFilter.InputBuf, "");
    EXPECT_FALSE(s.pinFilter.IsActive());
    EXPECT_FALSE(s.synthetic);
    // The synthetic driver: 1.2 V, 50 ohm, 50 ps edges, 0.5 pF at the die.
    EXPECT_EQ(s.synthVcc, 1.2f);
    EXPECT_EQ(s.synthZ0, 50.0f);
    EXPECT_EQ(s.synthRiseTime, 50.0f);
    EXPECT_EQ(s.synthCcomp, 0.5f);
    EXPECT_FALSE(s.synthDiff);
}

}  // namespace

TEST(CrosstalkIbisState, TheWindowsStateStartsEmptyWithTheSyntheticDefaults) {
    SCOPED_TRACE("process-wide state at start");
    expect_start_values(Start_Snapshot::copy);
}

TEST(CrosstalkIbisState, AFreshRecordStartsTheSameAndItsSyntheticModelCarriesTheDefaults) {
    const Ibis_Gui_State fresh;
    expect_start_values(fresh);
    // The synthetic model made from the start values states them in its own IBIS terms.
    Ibis_Gui_State loaded;
    const std::string text = generate_synthetic_ibis(fresh.synthVcc, fresh.synthZ0, fresh.synthRiseTime, fresh.synthCcomp, fresh.synthDiff);
    ASSERT_TRUE(load_ibis_text(text, synthetic_file_name, loaded)) << ibis_load_error;
    ASSERT_FALSE(loaded.currentIbis.models.empty());
    const Ibis_Gui_Model& model = loaded.currentIbis.models.begin()->second;
    EXPECT_NEAR(model.vTyp, 1.2f, 1e-6f);
    EXPECT_NEAR(model.cCompTyp, 0.5e-12f, 1e-18f);  // farads
    EXPECT_EQ(loaded.currentIbis.pins.size(), 1u);
}

// The dialog resets its state by assignment each time it opens: a copied pin filter filters by
// the same text and owns its ranges (they point into its own buffer, not the source's).
TEST(Ibis_Gui_State, PinFilterIsCopiedByItsText) {
    Ibis_Gui_State a;
    std::strcpy(a.pinFilter.InputBuf, "-A12,A1");
    a.pinFilter.Build();
    Ibis_Gui_State b;
    b = a;
    Ibis_Gui_State c(a);
    std::strcpy(a.pinFilter.InputBuf, "zz");
    a.pinFilter.Build();
    for (const Ibis_Gui_State* s : {&b, &c}) {
        EXPECT_STREQ(s->pinFilter.InputBuf, "-A12,A1");
        EXPECT_TRUE(s->pinFilter.PassFilter("A1"));
        EXPECT_TRUE(s->pinFilter.PassFilter("GA1"));
        EXPECT_FALSE(s->pinFilter.PassFilter("A12"));
        EXPECT_FALSE(s->pinFilter.PassFilter("B2"));
    }
    b = Ibis_Gui_State();
    EXPECT_FALSE(b.pinFilter.IsActive());
    EXPECT_TRUE(b.pinFilter.PassFilter("B2"));
}
