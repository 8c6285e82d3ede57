// A scroll area as the views build one, for widget tests: a box of the given size holding the
// scroll node (filling it) and, after it, the area's scroll bar, with the wheel step before.
#pragma once

#include <functional>

#include "toolkit/ui/ui.h"
#include "toolkit/widgets/scroll_area.h"

namespace qelt::ui::testing {

// `area` is the scroll node's style without its id, scroll flag and fill sizes (added here).
inline void scroll_box(Ui& ui, Id id, const NodeStyle& box, NodeStyle area, const std::function<void(Ui&)>& inside) {
  ui.node(box, [&](Ui& b) {
    wheel_delta(b, id);
    area.id = id;
    area.scroll = true;
    area.width = SizeMode::fill(1);
    area.height = SizeMode::fill(1);
    b.node(area, inside);
    scrollbar(b, id);
  });
}

// A w x h box holding a clipped scroll area whose content is what `before` adds and then a
// block `block` DIPs high.
inline void plain_scroll_box(Ui& ui, Id id, float w, float h, float block, const std::function<void(Ui&)>& before) {
  NodeStyle box;
  box.width = SizeMode::fixed(w);
  box.height = SizeMode::fixed(h);
  NodeStyle area;
  area.clip = 0.0f;
  scroll_box(ui, id, box, area, [&](Ui& u) {
    before(u);
    u.space(w, block);
  });
}

}  // namespace qelt::ui::testing
