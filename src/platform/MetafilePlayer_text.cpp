// Text of the metafile player: ExtTextOut with the record's logical font resolved by the
// font service, drawn through Cairo's FreeType backend (unhinted outlines) with the
// alignment, background, clipping, escapement and character advances the record gives.
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/FontService.h"
#include "platform/MetafilePlayer_internal.h"

namespace lumo::metafile {

namespace {

// Text taller than this many bitmap pixels is left out.
constexpr double kLargestEm = 16000;
// Text smaller than this many pixels is left out (it would not show).
constexpr double kSmallestEm = 0.5;

struct TFace {
  cairo_font_face_t* Face = nullptr;
  TResolvedFontPtr Font;
};

// Cairo faces of the font files, shared by the whole process for its lifetime (Cairo's own
// font caches may outlive any one picture, and the FreeType library must outlive them).
TFace FaceFor(const TLogFont& logfont) {
  static std::mutex mutex;
  static FT_Library library = nullptr;
  static auto* faces = new std::map<std::string, cairo_font_face_t*>;

  TFontRequest request;
  request.Name = logfont.Face.empty() ? std::string("Arial") : logfont.Face;
  request.Bold = logfont.Weight >= 600;
  request.Italic = logfont.Italic;
  request.Pitch = static_cast<uint8_t>(logfont.PitchAndFamily & 3);
  request.CharSet = logfont.CharSet;
  TFace result;
  try {
    result.Font = TFontService::Instance().Resolve(request);
  } catch (const Exception&) {
    return result;
  }
  const TResolvedFont& font = *result.Font;
  const std::string key = font.FilePath() + "#" + std::to_string(font.FaceIndex()) +
                          (font.SyntheticBold() ? "b" : "") + (font.SyntheticItalic() ? "i" : "");
  std::lock_guard lock(mutex);
  if (auto it = faces->find(key); it != faces->end()) {
    result.Face = it->second;
    return result;
  }
  if (!library && FT_Init_FreeType(&library) != 0) return result;
  FT_Face ft_face = nullptr;
  if (FT_New_Face(library, font.FilePath().c_str(), font.FaceIndex(), &ft_face) != 0) {
    return result;
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, FT_LOAD_NO_HINTING);
  unsigned synthesize = 0;
  if (font.SyntheticBold()) synthesize |= CAIRO_FT_SYNTHESIZE_BOLD;
  if (font.SyntheticItalic()) synthesize |= CAIRO_FT_SYNTHESIZE_OBLIQUE;
  if (synthesize) cairo_ft_font_face_set_synthesize(face, synthesize);
  (*faces)[key] = face;
  result.Face = face;
  return result;
}

std::string Utf8Of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

void TMetaDC::TextOut(const TTextRun& run) {
  if (!state_.Font || run.Text.empty() || run.Text.size() > 65536) return;
  const TLogFont& lf = state_.Font->Font;
  const TFace face = FaceFor(lf);
  if (!face.Face) {
    context_.Warn("no font for the face \"" + lf.Face + "\": its text is left out");
    return;
  }
  const TXForm m = Transform();
  const double det = m.M11 * m.M22 - m.M12 * m.M21;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return;
  const double sigma = det < 0 ? 1 : -1;  // logical y points up on the bitmap: 1
  const double e = lf.Escapement / 10.0 * std::numbers::pi / 180;
  // Baseline and up directions in logical units, then on the bitmap.
  const TPointD b{std::cos(e), sigma * std::sin(e)};
  const TPointD up{-std::sin(e), sigma * std::cos(e)};
  const TPointD bd{b.X * m.M11 + b.Y * m.M21, b.X * m.M12 + b.Y * m.M22};
  const TPointD ud{up.X * m.M11 + up.Y * m.M21, up.X * m.M12 + up.Y * m.M22};
  const double along = std::hypot(bd.X, bd.Y);
  const double across = std::hypot(ud.X, ud.Y);
  if (along <= 0 || across <= 0) return;
  const TPointD d{bd.X / along, bd.Y / along};
  const TPointD u{d.Y, -d.X};  // upright on the bitmap, never mirrored

  const TTextMetric tm = face.Font->TextMetrics(1000);
  double em = 0;  // logical units
  if (lf.Height < 0) {
    em = -static_cast<double>(lf.Height);
  } else if (lf.Height > 0) {
    em = tm.Height > 0 ? lf.Height * 1000.0 / tm.Height : lf.Height;
  } else {
    em = 16 * ScreenScale() / across;
  }
  const double em_px = em * across;
  if (!std::isfinite(em_px) || em_px < kSmallestEm || em_px > kLargestEm) return;
  double width_scale = 1;
  if (lf.Width > 0 && tm.AveCharWidth > 0) {
    width_scale = std::clamp(lf.Width / (tm.AveCharWidth * em / 1000.0), 0.05, 20.0);
  }
  // FreeType refuses sizes beyond its range, and Cairo 1.16 then loses the font it was
  // building: the glyphs stay within the sizes given above in both directions.
  width_scale = std::clamp(width_scale, kSmallestEm / em_px, kLargestEm / em_px);

  cairo_save(cr_);
  cairo_set_font_face(cr_, face.Face);
  cairo_matrix_t fm;
  cairo_matrix_init(&fm, em_px * width_scale * d.X, em_px * width_scale * d.Y, -em_px * u.X,
                    -em_px * u.Y, 0, 0);
  cairo_set_font_matrix(cr_, &fm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
  cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr_);

  // Glyphs with positions along the baseline from the start point.
  std::vector<cairo_glyph_t> glyphs;
  if (run.Options & kEtoGlyphIndex) {
    for (char32_t g : run.Text) glyphs.push_back({static_cast<unsigned long>(g), 0, 0});
    double x = 0, y = 0;
    for (auto& g : glyphs) {
      g.x = x, g.y = y;
      cairo_text_extents_t ext;
      cairo_scaled_font_glyph_extents(scaled, &g, 1, &ext);
      x += ext.x_advance, y += ext.y_advance;
    }
  } else {
    const std::string utf8 = Utf8Of(run.Text);
    cairo_glyph_t* list = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         &list, &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS) {
      glyphs.assign(list, list + count);
    }
    cairo_glyph_free(list);
  }
  if (glyphs.empty()) {
    cairo_restore(cr_);
    return;
  }
  std::vector<double> offsets(glyphs.size());
  // With ETO_PDY each advance comes with a vertical one, which lifts the glyphs after it
  // off the baseline (in pixels, along u).
  std::vector<double> rises(glyphs.size());
  double total = 0, rise = 0;
  const size_t step = (run.Options & kEtoPdy) ? 2 : 1;
  if (run.Dx.size() >= glyphs.size() * step) {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      offsets[i] = total;
      rises[i] = rise;
      total += run.Dx[i * step] * along;
      if (step == 2) rise += run.Dx[i * 2 + 1] * across;
    }
    if (!std::isfinite(rise) || std::fabs(rise) > 1e7) {
      cairo_restore(cr_);
      return;
    }
  } else {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      offsets[i] = glyphs[i].x * d.X + glyphs[i].y * d.Y;
    }
    cairo_text_extents_t ext;
    cairo_scaled_font_glyph_extents(scaled, &glyphs.back(), 1, &ext);
    total = offsets.back() + ext.x_advance * d.X + ext.y_advance * d.Y;
  }

  const bool update_cp = (state_.TextAlign & kTaUpdateCp) != 0;
  const TPointD ref_logical = update_cp ? state_.Current : TPointD{run.X, run.Y};
  const TPointD ref = Map(ref_logical.X, ref_logical.Y);
  double shift = 0;
  switch (state_.TextAlign & kTaHorizontalMask) {
    case kTaRight:
      shift = -total;
      break;
    case kTaCenter:
      shift = -total / 2;
      break;
    default:
      break;
  }
  const double ascent = tm.Ascent * em_px / 1000, descent = tm.Descent * em_px / 1000;
  double lift = 0;  // from the reference point to the baseline, along u
  switch (state_.TextAlign & kTaVerticalMask) {
    case kTaBaseline:
      break;
    case kTaBottom:
      lift = descent;
      break;
    default:
      lift = -ascent;
      break;  // TA_TOP
  }
  const TPointD start{ref.X + d.X * shift + u.X * lift, ref.Y + d.Y * shift + u.Y * lift};
  if (!std::isfinite(start.X) || !std::isfinite(start.Y) || std::fabs(start.X) > 1e6 ||
      std::fabs(start.Y) > 1e6 || !std::isfinite(total) || std::fabs(total) > 1e7) {
    cairo_restore(cr_);
    return;
  }
  if (update_cp && (state_.TextAlign & kTaHorizontalMask) == 0) {
    state_.Current = {ref_logical.X + b.X * total / along, ref_logical.Y + b.Y * total / along};
  }

  const auto fill_box = [&](TPointD origin, double length, double top, double bottom) {
    cairo_new_path(cr_);
    cairo_move_to(cr_, origin.X + u.X * top, origin.Y + u.Y * top);
    cairo_line_to(cr_, origin.X + u.X * top + d.X * length, origin.Y + u.Y * top + d.Y * length);
    cairo_line_to(cr_, origin.X + u.X * bottom + d.X * length,
                  origin.Y + u.Y * bottom + d.Y * length);
    cairo_line_to(cr_, origin.X + u.X * bottom, origin.Y + u.Y * bottom);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  };
  const auto set_color = [&](TColor c) {
    cairo_set_source_rgb(cr_, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  };

  if (!in_path_) {
    if (run.HasRect && (run.Options & (kEtoOpaque | kEtoClipped))) {
      cairo_new_path(cr_);
      Figure({{run.RectL, run.RectT},
              {run.RectR, run.RectT},
              {run.RectR, run.RectB},
              {run.RectL, run.RectB}},
             true);
      if (run.Options & kEtoOpaque) {
        set_color(state_.BkColor);
        cairo_fill_preserve(cr_);
      }
      if (run.Options & kEtoClipped) cairo_clip(cr_);
      cairo_new_path(cr_);
    }
    if (state_.BkMode == kOpaque && !(run.Options & kEtoOpaque)) {
      set_color(state_.BkColor);
      fill_box(start, total, ascent, -descent);
    }
  }
  for (size_t i = 0; i < glyphs.size(); ++i) {
    glyphs[i].x = start.X + d.X * offsets[i] + u.X * rises[i];
    glyphs[i].y = start.Y + d.Y * offsets[i] + u.Y * rises[i];
  }
  if (in_path_) {
    cairo_glyph_path(cr_, glyphs.data(), static_cast<int>(glyphs.size()));
  } else {
    set_color(state_.TextColor);
    cairo_show_glyphs(cr_, glyphs.data(), static_cast<int>(glyphs.size()));
    if (lf.Underline || lf.StrikeOut) {
      const TOutlineTextMetric otm = face.Font->OutlineMetrics(1000);
      const auto line = [&](int position, int size) {
        const double thick = std::max(1.0, size * em_px / 1000);
        const double at = position * em_px / 1000;
        fill_box(start, total, at + thick / 2, at - thick / 2);
      };
      if (lf.Underline) line(otm.UnderscorePosition, otm.UnderscoreSize);
      if (lf.StrikeOut) line(otm.StrikeoutPosition, otm.StrikeoutSize);
    }
  }
  cairo_restore(cr_);
}

}  // namespace lumo::metafile
