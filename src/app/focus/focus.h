// Keyboard focus between the panes of a repository tab, the per-frame
// registry of sidebar rows that keyboard navigation moves through, and the
// focus actions that cycle the panes of the current view. Everything here
// runs on the UI thread and works on the application's current tab.
#pragma once

#include <iterator>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace brenvik {

struct App;
struct Tab;
struct Ref_Entry;
struct Widget_State;
struct Ui_Context;

// Focus zones of `Tab::focus_zone`.
inline constexpr u8 FOCUS_NONE = 0;
inline constexpr u8 FOCUS_HISTORY = 1;
inline constexpr u8 FOCUS_UNSTAGED = 2;
inline constexpr u8 FOCUS_STAGED = 3;
inline constexpr u8 FOCUS_FILES = 4;
inline constexpr u8 FOCUS_SIDEBAR = 5;

// Kinds of a sidebar item (`Tab::focus_kind`, `Nav_Item::kind`).
inline constexpr u8 NAV_REF = 0;
inline constexpr u8 NAV_FOLDER = 1;
inline constexpr u8 NAV_REMOTE = 2;

// The longest stored sidebar focus name; longer names are cut to it.
inline constexpr i64 FOCUS_NAME_MAX = 256;

// One sidebar row drawn this frame. `name` is borrowed from the snapshot or
// the frame's temporary memory and is valid for the frame; `y` is the row's
// top in window coordinates as drawn.
struct Nav_Item {
    u8 kind = NAV_REF;
    std::string_view name;
    f32 y = 0;
};

// Rows lent whole to the registry by their owner: `count` of them, the i-th
// made by `at` (with `y` in the owner's content).
struct Nav_Source {
    usize count = 0;
    Nav_Item (*at)(const void* user, usize i) = nullptr;
    const void* user = nullptr;
};

// The App's registry: the rows registered this frame, in drawing order.
// Rows are added one by one (kept in the frame's temporary memory) or, by
// the sidebar, lent whole from its laid-out list, whose tops are in its
// content and are moved into the window by `shift`: registering every row
// then costs a frame nothing however many refs there are, and keeps no copy
// of them. Items are given by value, with `y` in window coordinates.
class Nav_List {
public:
    explicit Nav_List(std::pmr::memory_resource* mem = std::pmr::get_default_resource()) : own_(mem) {}
    void push_back(const Nav_Item& item) { own_.push_back(item); }
    void reserve(usize n) { own_.reserve(n); }
    // Registers the rows of `source` (its owner alive until the registry is
    // reset) before the rows added one by one, their tops moved by `shift`.
    void lend(const Nav_Source& source, f32 shift) {
        lent_ = source;
        shift_ = shift;
    }
    usize size() const { return lent_.count + own_.size(); }
    bool empty() const { return size() == 0; }
    Nav_Item operator[](usize i) const {
        if (i >= lent_.count) return own_[i - lent_.count];
        Nav_Item item = lent_.at(lent_.user, i);
        item.y += shift_;
        return item;
    }
    Nav_Item front() const { return (*this)[0]; }

    struct Iterator {
        using iterator_category = std::input_iterator_tag;
        using value_type = Nav_Item;
        using difference_type = std::ptrdiff_t;
        using pointer = const Nav_Item*;
        using reference = Nav_Item;
        const Nav_List* list = nullptr;
        usize at = 0;
        Nav_Item operator*() const { return (*list)[at]; }
        Iterator& operator++() {
            ++at;
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++at;
            return old;
        }
        bool operator==(const Iterator& o) const { return at == o.at; }
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    std::pmr::vector<Nav_Item> own_;
    Nav_Source lent_;
    f32 shift_ = 0;
};

// Starts the frame's empty registry (room for 64) in the App's temporary
// memory. Called at the start of every frame, before the tab bar.
void nav_reset(App& app);

// Appends a row to the registry (every ref, folder and remote row of the
// sidebar calls it while drawn).
void sidebar_nav_add(u8 kind, std::string_view name, f32 y);

// The index of the registered row that has the current tab's sidebar focus
// (focus_is), or -1.
i64 sidebar_nav_focused();

// True when the current tab's sidebar focus is this item (lengths equal,
// bytes equal). A name longer than 256 bytes never compares equal.
bool focus_is(u8 kind, std::string_view name);

// Puts the sidebar focus on a registered row: the checked-out local branch
// when one is registered, else the first row. Leaves the zone as it is.
void focus_restore();

// Sets the current tab's sidebar focus item (the name cut to 256 bytes).
void focus_set(Tab& tab, u8 kind, std::string_view name);
// The current tab's stored sidebar focus name.
std::string_view focus_name_text(const Tab& tab);

// The snapshot ref named by the current tab's focus; null when the focus is
// not on a ref or there is no ok snapshot or no such ref.
const Ref_Entry* focused_ref();

// The snapshot ref of a registered row; null for folders and remotes and
// without a snapshot.
const Ref_Entry* _nav_ref(const Nav_Item& item);

// Moves the keyboard focus to the next (+1) or previous (-1) pane of the
// current view that can take it. Does nothing in the resolver.
void focus_cycle(i64 step);

// The widget id of a tab's text field ("history-search", "commit-summary",
// "commit-msg") as the views make it: scoped by the tab's id, so that it can
// be addressed from outside the drawing.
u64 tab_field_id(Ui_Context& ui, const Tab& tab, std::string_view name);

// True when the pane of `zone` has the keyboard focus: the current tab's
// zone names it and no text field holds the toolkit's focus.
bool focus_zone_active(u8 zone);

}  // namespace brenvik
