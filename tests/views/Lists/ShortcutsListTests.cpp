/*
 * Tests for the shortcuts list: one line per shortcut in the state plus a line for adding one, and
 * how the list follows the state's hotkey capture by prompting on the line being changed or added
 * while disabling every other button. A capture starts when a line's change button is clicked, and
 * the test ends it by calling the fake hotkeys' onShortcutCaptured or onCaptureCancelled directly.
 * processEvents follows each step so the list can rebuild from the state.
 */
#include <QTest>

#include "app/Views/Brand/Components.hpp"
#include "app/Views/Popover/Lists/ShortcutsList.hpp"
#include "tests/views/Lists/ListsFixture.hpp"

namespace vesk {
namespace {

using testing::ListsFixture;

// Modifier flags for Shortcut::make; together with key 40 they are expected to read
// "Shift+Super+K".
constexpr uint64_t kCommand = 0x100000, kShift = 0x20000;

class ShortcutsListTest : public ListsFixture {
protected:
    // Each test starts from the default state, whose only shortcut reads "Right Alt".
    ShortcutsListTest() { makeState(); }

    std::vector<QString> texts(const ShortcutsList& list) {
        std::vector<QString> texts;
        for (const auto& line : list.lines())
            texts.push_back(line.text);
        return texts;
    }
};

TEST_F(ShortcutsListTest, OneShortcutCanBeChangedButNotRemovedAndAddingShowsThePrompt) {
    auto& list = showView<ShortcutsList>();
    ASSERT_EQ(list.lines().size(), 1u);
    EXPECT_EQ(list.lines()[0].text, "Right Alt");
    EXPECT_NE(list.lines()[0].change, nullptr);
    EXPECT_EQ(list.lines()[0].remove, nullptr) << "the last shortcut cannot be removed";
    EXPECT_EQ(list.addLine().text, "Add a shortcut");
    checkScreenshot(*window, "shortcuts-one");

    // Clicking the add line's button starts a capture on the state; while it lasts, the existing
    // row's change button is disabled.
    QTest::mouseClick(list.addLine().change, Qt::LeftButton);
    processEvents();
    EXPECT_TRUE(state->isCapturingHotkey());
    EXPECT_TRUE(list.addLine().prompting);
    EXPECT_EQ(list.addLine().text, "Press the new shortcut");
    EXPECT_FALSE(list.lines()[0].change->isEnabled());
    checkScreenshot(*window, "shortcuts-adding");

    QTest::mouseClick(list.addLine().cancel, Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(state->isCapturingHotkey());
    EXPECT_EQ(list.addLine().text, "Add a shortcut");
    EXPECT_TRUE(list.lines()[0].change->isEnabled());

    // A shortcut pressed during the capture is added and the prompt goes.
    list.addLine().change->click();
    processEvents();
    // The captured shortcut is appended after "Right Alt"; now that there are two, the first one
    // gains a remove button.
    hotkeys->onShortcutCaptured(Shortcut::make(40, kCommand | kShift, 0, false));
    processEvents();
    EXPECT_EQ(texts(list), (std::vector<QString>{"Right Alt", QStringLiteral("Shift+Super+K")}));
    EXPECT_FALSE(list.addLine().prompting);
    EXPECT_NE(list.lines()[0].remove, nullptr);
}

TEST_F(ShortcutsListTest, ChangingOneRowPromptsInItsPlaceAndRemoveShrinksTheList) {
    // Two more shortcuts are added through the state before the list is shown, giving three lines.
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    hotkeys->onShortcutCaptured(Shortcut::make(40, kCommand | kShift, 0, false));
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    hotkeys->onShortcutCaptured(Shortcut::make(2, kCommand, 0, false));
    auto& list = showView<ShortcutsList>();
    ASSERT_EQ(list.lines().size(), 3u);

    QTest::mouseClick(list.lines()[1].change, Qt::LeftButton);
    processEvents();
    EXPECT_FALSE(list.lines()[0].prompting);
    EXPECT_TRUE(list.lines()[1].prompting);
    EXPECT_EQ(list.lines()[1].text, "Press the new shortcut");
    EXPECT_EQ(list.lines()[0].text, "Right Alt") << "the other rows keep their text";
    // While row 1 is capturing, the change and remove buttons of rows 0 and 2 and the add line's
    // button are all disabled.
    for (size_t index : {size_t(0), size_t(2)}) {
        EXPECT_FALSE(list.lines()[index].change->isEnabled());
        EXPECT_FALSE(list.lines()[index].remove->isEnabled());
    }
    EXPECT_FALSE(list.addLine().change->isEnabled());
    checkScreenshot(*window, "shortcuts-changing");

    // The shortcut pressed replaces the row's.
    const std::string replacedID = state->shortcuts()[1].id;
    hotkeys->onShortcutCaptured(Shortcut::make(3, kCommand, 0, false));
    processEvents();
    EXPECT_EQ(state->shortcuts()[1].id, replacedID);
    EXPECT_FALSE(list.lines()[1].prompting);
    EXPECT_TRUE(list.lines()[0].change->isEnabled());

    // A capture the listener cancels (another key combination) ends the prompt too.
    list.lines()[2].change->click();
    processEvents();
    hotkeys->onCaptureCancelled();
    processEvents();
    EXPECT_FALSE(list.lines()[2].prompting);

    // Removing the first row drops "Right Alt" from both the list and the state.
    QTest::mouseClick(list.lines()[0].remove, Qt::LeftButton);
    processEvents();
    ASSERT_EQ(list.lines().size(), 2u);
    EXPECT_EQ(state->shortcuts().size(), 2u);
    EXPECT_NE(list.lines()[0].text, "Right Alt");
}

}  // namespace
}  // namespace vesk
