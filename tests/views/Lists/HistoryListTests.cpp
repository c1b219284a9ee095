/*
 * Tests for the history list in the popover: the static filter matchingHistory, entries grouped
 * under day headings, searching through HistorySearchField, the "show older" limit, and what a row
 * does on a click or from its context menu. Each test builds a real state through the fixture and
 * adds dictations with addHistory, which first moves the clock the state reads back by some hours.
 * It then shows the list in a hosted window and reads back shownDays, rowFor and emptyText.
 * Changes to the state or to the shared viewState reach the list only when the event loop runs, so
 * each change is followed by processEvents before anything is checked.
 */
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "app/Views/Brand/Components.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Popover/Lists/HistoryList.hpp"
#include "app/Views/Popover/Lists/HistoryRow.hpp"
#include "app/Views/Popover/Lists/HistorySearchField.hpp"
#include "tests/views/Lists/ListsFixture.hpp"

namespace vesk {
namespace {

using testing::ListsFixture;

// Builds the state in the constructor, so every test starts with an empty history and an observer
// that showView can hand to the list.
class HistoryListTest : public ListsFixture {
protected:
    HistoryListTest() { makeState(); }

    // Flattens the shown days, in order, into their entries' texts, so one comparison checks both
    // which entries are shown and their order.
    std::vector<std::string> shownTexts(const HistoryList& list) {
        std::vector<std::string> texts;
        for (const auto& day : list.shownDays())
            for (const auto& item : day.items)
                texts.push_back(item.text);
        return texts;
    }
};

TEST_F(HistoryListTest, MatchingLooksAtTheTextThenTheApplicationIgnoringCaseAndKeepsSpaces) {
    // The id and the text are both set to `text`, so the expected ids below are simply the texts.
    auto item = [](std::string text, std::string app) {
        return TranscriptHistoryItem{text, text, {}, app, std::nullopt};
    };
    // The texts and application names share letters in different ways, so each search below tells
    // a match on the text apart from a match on the application.
    const std::vector<TranscriptHistoryItem> history = {item("Ship the Build", "Terminal"),
                                                        item("lunch", "Mail"), item("notes", "Text Editor"),
                                                        item("tea", "Chat")};
    struct Case {
        QString search;
        std::vector<std::string> ids;
    };
    // Worked case: "t" keeps "Ship the Build", "notes" and "tea" by their text but drops "lunch",
    // because neither "lunch" nor "Mail" has a t. Results keep the history's order.
    const Case cases[] = {
        {"", {"Ship the Build", "lunch", "notes", "tea"}},
        {"BUILD", {"Ship the Build"}},
        {"mail", {"lunch"}},  // by the application's name only
        {"t", {"Ship the Build", "notes", "tea"}},
        {" ", {"Ship the Build", "notes"}},  // a single space is not trimmed
        {"org.example", {}},                 // the bundle id and the date are not searched
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const auto& found : HistoryList::matchingHistory(history, c.search))
            ids.push_back(found.id);
        // Streaming the search into the failure message names the case that failed.
        EXPECT_EQ(ids, c.ids) << "search \"" << c.search.toStdString() << "\"";
    }
}

// With no entries, the list shows no days and explains what will appear.
TEST_F(HistoryListTest, AnEmptyHistorySaysSo) {
    auto& list = showView<HistoryList>();
    EXPECT_EQ(list.emptyText(), "Nothing yet. What you say shows up here, newest first.");
    EXPECT_TRUE(list.shownDays().empty());
    checkScreenshot(*window, "history-empty");
}

TEST_F(HistoryListTest, EntriesAreGroupedUnderOneHeadingPerDayNewestFirst) {
    // The days are local calendar days: place the entries by the hours since today's midnight, so
    // the test holds at any time of day (just after midnight "24 h ago" is two days back).
    const double today = QDateTime::currentDateTime().toSecsSinceEpoch() -
                         QDate::currentDate().startOfDay().toSecsSinceEpoch();
    // Hours since local midnight, with at least three seconds counted, so that a third of it still
    // rounds to at least one whole second in addHistory. At 09:00 this is 9, which places the
    // entries 69 h ago (noon three days back), 21.2 h and 21 h ago (yesterday, around noon), and 6
    // h, 3 h and 0 h ago (today).
    const double sinceMidnight = std::max(today, 3.0) / 3600;
    addHistory("Three days back, a note about the quarterly plan.", "Text Editor", sinceMidnight + 60);
    // This entry is 0.2 h older than the next one, so under "Yesterday" it is listed second.
    addHistory("Yesterday's first dictation.", "Mail", sinceMidnight + 12.2);
    addHistory("Yesterday's second dictation.", "Unknown", sinceMidnight + 12);
    addHistory(
        "Please send the draft to the team before the meeting, and remind everyone that the budget "
        "review moved to Thursday afternoon at three.",
        "Mail", sinceMidnight * 2 / 3);
    addHistory("Ship it.", "Terminal", sinceMidnight / 3);
    addHistory("Good morning!", "Chat", 0);

    auto& list = showView<HistoryList>(520);
    const auto& days = list.shownDays();
    // Today holds three entries, yesterday two, and the oldest day one.
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].label, "Today");
    EXPECT_EQ(days[0].items.size(), 3u);
    EXPECT_EQ(days[1].label, "Yesterday");
    EXPECT_EQ(days[1].items.size(), 2u);
    // Index 0 of the history is the newest entry, so back() is the oldest; its day is named by
    // DayLabel rather than by a relative word.
    EXPECT_EQ(days[2].label, DayLabel::string(state->transcriptHistory().back().timestamp));
    EXPECT_EQ(days[2].items.front().text, "Three days back, a note about the quarterly plan.");
    EXPECT_TRUE(list.emptyText().isEmpty());
    // One hairline between the rows of a day, none after a day's last row.
    EXPECT_EQ(list.findChildren<Hairline*>().size(), 2u + 1u);
    checkScreenshot(*window, "history-days");

    // A new dictation shows at the top; the rows that stay are the same widgets.
    HistoryRow* kept = list.rowFor(state->transcriptHistory()[0].id);
    addHistory("Newest words.", "Chat", 0);
    processEvents();
    EXPECT_EQ(list.shownDays()[0].items[0].text, "Newest words.");
    EXPECT_EQ(list.rowFor(state->transcriptHistory()[1].id), kept);
}

TEST_F(HistoryListTest, TypingASearchFiltersAndANoMatchQuotesIt) {
    addHistory("Book the flight to Lisbon", "Browser", 1);
    addHistory("Call the plumber", "Phone", 0.5);
    addHistory("lisbon hotel ideas", "Notes", 0);
    auto& list = showView<HistoryList>();
    // The field is a separate widget in its own window but shares observer and viewState with the
    // list, so text typed into it reaches the list only through viewState.searchText.
    auto* searchField = new HistorySearchField(*observer, viewState);
    auto searchWindow = host(searchField, 30);
    searchWindow->resize(140, 30);
    checkScreenshot(*searchWindow, "history-search-empty");
    HistorySearchField& search = *searchField;

    // The upper-case search matches both Lisbon entries regardless of case, newest first: the
    // "hotel ideas" entry was added 0 h ago.
    QTest::keyClicks(search.field(), "LISBON");
    processEvents();
    EXPECT_EQ(viewState.state().searchText, "LISBON");
    EXPECT_EQ(shownTexts(list),
              (std::vector<std::string>{"lisbon hotel ideas", "Book the flight to Lisbon"}));

    checkScreenshot(*searchWindow, "history-search-typed");
    // Adding "x" gives "LISBONx", which no entry holds, so no rows are shown and the empty text
    // quotes the search between curly quotes.
    QTest::keyClicks(search.field(), "x");
    processEvents();
    EXPECT_EQ(list.emptyText(), QString::fromUtf8("Nothing matches \u201CLISBONx\u201D."));
    checkScreenshot(*window, "history-no-match");

    // Selecting all and then pressing backspace clears the field in one edit, so searchText
    // becomes empty and all three entries come back.
    search.field()->selectAll();
    QTest::keyClick(search.field(), Qt::Key_Backspace);
    processEvents();
    EXPECT_EQ(viewState.state().searchText, "");
    EXPECT_EQ(shownTexts(list).size(), 3u);

    // The field follows the view state (it outlives closing the popover).
    viewState.update([](PopoverViewState& s) { s.searchText = "plumber"; });
    // The field takes the new text as soon as viewState is updated, while the list needs a pass of
    // the event loop before its rows change.
    EXPECT_EQ(search.field()->text(), "plumber");
    processEvents();
    EXPECT_EQ(shownTexts(list), std::vector<std::string>{"Call the plumber"});
}

TEST_F(HistoryListTest, ShowOlderAddsThirtyAndTheLimitOutlivesASearch) {
    // Entries 1, 3, …, 29 are the odd ones, 15 in all; every entry has the same time.
    for (int i = 0; i < 31; ++i)
        addHistory("entry " + std::to_string(i) + (i % 2 ? " odd" : " even"), "Editor", 0);
    auto& list = showView<HistoryList>();
    // The starting limit of 30 hides one of the 31 entries, so the show-older button appears.
    EXPECT_EQ(shownTexts(list).size(), 30u);
    EXPECT_TRUE(list.isShowingOlderButton());

    // The click raises displayLimit by 30 to 60; all 31 entries now fit, so the button goes.
    list.showOlderButton()->click();
    processEvents();
    EXPECT_EQ(viewState.state().displayLimit, 60);
    EXPECT_EQ(shownTexts(list).size(), 31u);
    EXPECT_FALSE(list.isShowingOlderButton());

    // A search leaves displayLimit at 60 and shows only the 15 odd entries.
    viewState.update([](PopoverViewState& s) { s.searchText = "odd"; });
    processEvents();
    EXPECT_EQ(viewState.state().displayLimit, 60);
    EXPECT_EQ(shownTexts(list).size(), 15u);

    // Exactly 30 matches: no button.
    state->deleteHistoryItem(state->transcriptHistory()[0]);
    viewState.update([](PopoverViewState& s) {
        s.searchText.clear();
        s.displayLimit = 30;
    });
    processEvents();
    EXPECT_EQ(shownTexts(list).size(), 30u);
    EXPECT_FALSE(list.isShowingOlderButton());
}

TEST_F(HistoryListTest, AClickCopiesTheTextAndTheContextMenuCopiesOrDeletes) {
    addHistory("first thing", "Mail", 0.1);
    addHistory("second thing", "Chat", 0);
    auto& list = showView<HistoryList>();
    // "first thing" was added earlier (0.1 h ago), and the history is newest first, so it sits at
    // index 1.
    const auto first = state->transcriptHistory()[1];
    HistoryRow* row = list.rowFor(first.id);
    ASSERT_NE(row, nullptr);
    // At rest, neither hovered nor just copied, the row's trailing text is the entry's time.
    EXPECT_EQ(row->trailingText(), DayLabel::timeString(first.timestamp));

    // copiedMilliseconds is static and shared by every row, so its value is saved and restored
    // right after the click to keep it from affecting later code.
    const int copiedFor = HistoryRow::copiedMilliseconds;
    HistoryRow::copiedMilliseconds = 0;  // the reset comes at the next pass of the event loop
    QTest::mouseClick(row, Qt::LeftButton);
    HistoryRow::copiedMilliseconds = copiedFor;
    EXPECT_EQ(paste.copied, std::vector<std::string>{"first thing"});
    EXPECT_TRUE(row->isShowingCopied());
    EXPECT_EQ(row->trailingText(), "Copied");
    // A grab taken while "Copied" shows; the comparison below proves the row repainted once the
    // label was reset.
    QImage copied = window->grab().toImage();
    testing::saveScreenshot(*window, "history-copied");

    // "Copied" goes after a while, leaving the time or, under the pointer, "Copy".
    processEvents();
    EXPECT_FALSE(row->isShowingCopied());
    EXPECT_NE(window->grab().toImage(), copied);
    // An enter event at a point inside the row sets its hover state, which turns the trailing text
    // into "Copy"; the leave event clears it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_EQ(row->trailingText(), "Copy");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovering());

    // With no parent, the returned menu belongs to the test and is freed by the unique_ptr.
    std::unique_ptr<QMenu> menu(row->makeContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy");
    menu->actions()[0]->trigger();
    EXPECT_EQ(paste.copied.size(), 2u);
    EXPECT_FALSE(row->isShowingCopied()) << "the menu's copy shows no feedback";

    EXPECT_EQ(menu->actions()[1]->text(), "Delete");
    // "Delete" removes the entry from the state; once the event loop runs, the list drops its row
    // and rowFor returns null for that id.
    menu->actions()[1]->trigger();
    processEvents();
    ASSERT_EQ(state->transcriptHistory().size(), 1u);
    EXPECT_EQ(state->transcriptHistory()[0].text, "second thing");
    EXPECT_EQ(shownTexts(list), std::vector<std::string>{"second thing"});
    EXPECT_EQ(list.rowFor(first.id), nullptr);
}

}  // namespace
}  // namespace vesk
