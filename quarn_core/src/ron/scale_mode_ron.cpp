/*
 * Reads and writes a ScaleMode as RON text: the three unit variants by bare name, and Fixed with
 * one whole factor in parentheses, as in Fixed(3). read_scale_mode first matches the variant name
 * against the unit table, then treats the name as Fixed, and reports through in.fail a unit
 * variant given parentheses, an unknown name, or a Fixed that does not have exactly one item.
 * scale_mode_ron writes back the same spellings.
 */
#include "quarn/scale_mode_ron.h"

namespace quarn {

ScaleMode read_scale_mode(const RonIn& in) {
  const RonIn::Variant variant = in.as_variant();
  static constexpr struct {
    std::string_view name;
    ScaleKind kind;
  } kUnitVariants[] = {{"PixelPerfect", ScaleKind::PixelPerfect},
                       {"AspectFit", ScaleKind::AspectFit},
                       {"Stretch", ScaleKind::Stretch}};
  for (const auto& unit : kUnitVariants) {
    if (variant.name != unit.name) continue;
    if (variant.has_parens) in.fail(std::string(unit.name) + " takes no value");
    // A unit variant carries a factor of 0.
    return {unit.kind, 0};
  }
  if (variant.name != "Fixed") in.fail("unknown scale mode " + std::string(variant.name));
  if (variant.items.size() != 1) in.fail("Fixed takes one whole factor, as in Fixed(3)");
  return ScaleMode::fixed(variant.items[0].as_u8());
}

std::string scale_mode_ron(ScaleMode mode) {
  switch (mode.kind) {
    case ScaleKind::PixelPerfect: return "PixelPerfect";
    case ScaleKind::AspectFit: return "AspectFit";
    case ScaleKind::Stretch: return "Stretch";
    case ScaleKind::Fixed: return "Fixed(" + std::to_string(mode.factor) + ")";
  }
  // Reached only when the kind holds a value outside the four listed enumerators.
  return "PixelPerfect";
}

}  // namespace quarn
