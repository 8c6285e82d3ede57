// Drawing the blocks of the chat Markdown as toolkit nodes.
#include "app/md.h"
#include "app/md_style.h"
#include "app/palette.h"
#include "app/text_nodes.h"

namespace qelt::md {
namespace {

using ui::NodeStyle;
using ui::SizeMode;
using ui::Ui;

// A wrapping text node across the current node. The text is display-safe already.
void prose_text(Ui& ui, const std::string& text, const ui::TextStyle& style, SizeMode width = SizeMode::fill(1)) {
  // The width defaults to filling the parent. Shrink is set so that, inside a row, wrapping text
  // can give up width beside fixed siblings such as a list marker or a quote bar.
  NodeStyle node;
  node.width = width;
  node.shrink = true;
  ui.add_text_node(node, text, style);
}

// One operator() per kind of block; std::visit in render_blocks picks the overload. Each one adds
// its nodes under ui, which is the column render_blocks opened.
struct BlockView {
  Ui& ui;

  void operator()(const Paragraph& p) const { prose_text(ui, inline_spans(p.text), style::prose(app::colors::TEXT)); }

  void operator()(const Heading& h) const {
    NodeStyle column;
    column.width = SizeMode::fill(1);
    column.padding = {0, 6, 0, 0};
    // Level 1 gives 18, level 2 gives 16, and any other level gives 14. All headings use weight
    // 600 and get 6 DIPs of top padding.
    const float size = h.level == 1 ? 18.0f : h.level == 2 ? 16.0f : 14.0f;
    ui.node(column, [&](Ui& c) { prose_text(c, inline_spans(h.text), style::prose(app::colors::TEXT, 600, size)); });
  }

  void operator()(const ListItem& item) const {
    NodeStyle row = NodeStyle::row();
    row.width = SizeMode::fill(1);
    // Each indent level adds 18 DIPs of left padding, so indent 2 starts at 36. The marker sits in
    // a fixed 20-DIP slot so item texts line up. Start alignment keeps the marker at the first
    // line of wrapped text.
    row.padding = {18.0f * static_cast<float>(item.indent), 0, 0, 0};
    row.cross_align = ui::CrossAlign::Start;
    ui.node(row, [&](Ui& r) {
      prose_text(r, item.marker, style::prose(app::colors::FAINT), SizeMode::fixed(20));
      prose_text(r, inline_spans(item.text), style::prose(app::colors::TEXT));
    });
  }

  void operator()(const Quote& q) const {
    NodeStyle row = NodeStyle::row();
    row.width = SizeMode::fill(1);
    row.gap = 12;
    ui.node(row, [&](Ui& r) {
      NodeStyle bar;
      bar.width = SizeMode::fixed(2);
      // The bar has a fixed width of 2 DIPs. Its height is not set here. It is painted in amber at
      // 55% alpha.
      r.node(bar, [](Ui& b) { b.paint(app::fill(app::with_alpha(app::colors::AMBER, 0.55f), 1)); });
      prose_text(r, inline_spans(q.text), style::prose(app::colors::MUTED));
    });
  }

  void operator()(const Code& c) const { code_block(ui, c.tag, c.code); }

  void operator()(const Rule&) const {
    NodeStyle line;
    line.width = SizeMode::fill(1);
    line.height = SizeMode::fixed(1);
    ui.node(line, [](Ui& l) { l.paint(app::fill(app::colors::HAIRLINE, 0)); });
  }
};

}  // namespace

void render_blocks(Ui& ui, const std::vector<Block>& blocks) {
  NodeStyle column;
  column.width = SizeMode::fill(1);
  column.gap = 10;
  ui.node(column, [&](Ui& c) {
    // Blocks are drawn in their parsed order, 10 DIPs apart.
    for (const Block& block : blocks) std::visit(BlockView{c}, block);
  });
}

// The text is made display-safe before parsing. Every text that prose_text later receives comes
// from these parsed blocks.
void render(Ui& ui, std::string_view text) { render_blocks(ui, parse(app::display_safe(text))); }

}  // namespace qelt::md
