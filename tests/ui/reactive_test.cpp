#include <gtest/gtest.h>
#include "ui/reactive.hpp"
TEST(Reactive, Placeholder) { kestrune::ui::Runtime rt; auto s = kestrune::ui::create_signal(1); EXPECT_EQ(s.get(), 1); }
