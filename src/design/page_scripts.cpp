// The two page scripts of a capture. Each is one function expression called at once; it only
// reads the page and returns plain values that the DevTools session hands back as JSON.
#include "design/page_scripts.h"

namespace qelt::design {

// Sums weights per key in Maps over at most the first 6000 elements in body, skipping hidden,
// fully transparent or sub-pixel boxes; ranked() sorts each map by weight, largest first, and
// keeps n. Backgrounds weigh by area clipped to one viewport wide and two tall, text keys by the
// length of the element's own text nodes only, the rest count 1. A 16px font with 24px line height
// and weight 400 keys its type as "16px/1.50 400". Shadow layers with zero alpha or only zero
// lengths are dropped; role samples take the first visible match longer than one character.
const std::string_view MEASURE_SCRIPT = R"JS((() => {
  const VW = innerWidth, VH = innerHeight;
  const clear = (c) => !c || c === 'transparent' || /rgba\(.*,\s*0\)$/.test(c);
  const add = (m, k, w) => { if (k) m.set(k, (m.get(k) || 0) + w); };
  const ranked = (m, n) => Array.from(m.entries()).sort((a, b) => b[1] - a[1]).slice(0, n);
  const px = (s) => parseFloat(s);
  const family = (f) => (f || '').split(',')[0].replace(/['"]/g, '');
  // Splits at the commas that stand outside parentheses.
  const layers = (s) => {
    const out = [];
    let depth = 0, cur = '';
    for (const ch of s) {
      if (ch === '(') depth++;
      else if (ch === ')') depth--;
      if (ch === ',' && depth === 0) { out.push(cur); cur = ''; } else cur += ch;
    }
    out.push(cur);
    return out;
  };
  const bg = new Map(), fg = new Map(), border = new Map(), fonts = new Map(), type = new Map(), radii = new Map(),
        shadows = new Map(), gaps = new Map(), pads = new Map(), motion = new Map(), widths = new Map();
  const els = Array.from(document.querySelectorAll('body *')).slice(0, 6000);
  for (const el of els) {
    const cs = getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    if (!clear(cs.backgroundColor)) add(bg, cs.backgroundColor, Math.min(r.width, VW) * Math.min(r.height, 2 * VH));
    let own = '';
    for (const n of el.childNodes) if (n.nodeType === 3) own += n.textContent;
    own = own.trim();
    if (own) {
      const w = own.length, size = px(cs.fontSize);
      add(fg, cs.color, w);
      add(fonts, family(cs.fontFamily).trim(), w);
      const line = cs.lineHeight === 'normal' ? 'normal' : (px(cs.lineHeight) / size).toFixed(2);
      const track = cs.letterSpacing === 'normal' ? '' : ' ' + (px(cs.letterSpacing) / size).toFixed(3) + 'em';
      add(type, String(Math.round(size * 10) / 10) + 'px/' + line + ' ' + cs.fontWeight + track, w);
    }
    const edge = (side) => px(cs['border' + side + 'Width']) > 0 && cs['border' + side + 'Style'] !== 'none' &&
                           !clear(cs['border' + side + 'Color']);
    if (edge('Top')) add(border, `${cs.borderTopWidth} ${cs.borderTopStyle} ${cs.borderTopColor}`, 1);
    else if (edge('Bottom'))
      add(border, `${cs.borderBottomWidth} ${cs.borderBottomStyle} ${cs.borderBottomColor} (bottom)`, 1);
    if (cs.borderTopLeftRadius !== '0px') add(radii, cs.borderTopLeftRadius, 1);
    if (cs.boxShadow !== 'none') {
      const kept = layers(cs.boxShadow).filter((l) => {
        if (/rgba\([^)]*,\s*0\)/.test(l)) return false;
        const lengths = l.replace(/rgba?\([^)]*\)/g, '').match(/-?[\d.]+px/g) || [];
        return lengths.some((m) => parseFloat(m) !== 0);
      });
      add(shadows, kept.join(',').trim(), 1);
    }
    if (cs.rowGap && cs.rowGap !== 'normal' && cs.rowGap !== '0px') add(gaps, cs.rowGap, 1);
    if (cs.paddingTop !== '0px') add(pads, cs.paddingTop, 1);
    if (cs.paddingLeft !== '0px') add(pads, cs.paddingLeft, 1);
    if (cs.transitionDuration && cs.transitionDuration !== '0s')
      add(motion, `${cs.transitionProperty.split(',')[0]} ${cs.transitionDuration.split(',')[0]} ` +
                  `${layers(cs.transitionTimingFunction)[0]}`, 1);
    if (cs.maxWidth !== 'none' && cs.maxWidth.endsWith('px') && px(cs.maxWidth) >= 480 &&
        cs.marginLeft === cs.marginRight)
      add(widths, cs.maxWidth, 1);
  }
  const visible = (el) => {
    const r = el.getBoundingClientRect(), cs = getComputedStyle(el);
    return r.width > 0 && r.height > 0 && cs.visibility !== 'hidden' && cs.display !== 'none';
  };
  const role = (selector) => {
    for (const el of document.querySelectorAll(selector)) {
      const text = (el.innerText || '').trim();
      if (!visible(el) || text.length <= 1) continue;
      const cs = getComputedStyle(el);
      return {text: text.slice(0, 70), font: family(cs.fontFamily), size: cs.fontSize, weight: cs.fontWeight,
              lh: cs.lineHeight, ls: cs.letterSpacing, color: cs.color, transform: cs.textTransform};
    }
    return null;
  };
  let button = null;
  for (const el of document.querySelectorAll('a, button')) {
    if (!visible(el)) continue;
    const cs = getComputedStyle(el);
    const text = (el.innerText || '').trim();
    if (clear(cs.backgroundColor) || text.length <= 1 || text.toLowerCase().startsWith('skip')) continue;
    const r = el.getBoundingClientRect();
    if (!(r.top >= 0 && r.left >= 0 && r.right <= VW && r.top < VH && r.height >= 24 && r.height < 80)) continue;
    button = {text: text.slice(0, 40), bg: cs.backgroundColor, color: cs.color, radius: cs.borderRadius,
              pad: cs.padding, size: cs.fontSize, weight: cs.fontWeight, height: Math.round(r.height) + 'px',
              border: cs.border};
    break;
  }
  const vars = [];
  for (const sheet of document.styleSheets) {
    let rules = null;
    try { rules = sheet.cssRules; } catch (e) { continue; }
    if (!rules) continue;
    for (const rule of rules) {
      if (!rule.style || !/^(:root|html)(\s*,|$)/.test(rule.selectorText || '')) continue;
      for (let i = 0; i < rule.style.length; i++) {
        const name = rule.style[i];
        if (name.startsWith('--') && vars.length < 60)
          vars.push([name, rule.style.getPropertyValue(name).trim().slice(0, 80)]);
      }
    }
  }
  const bodyBg = document.body ? getComputedStyle(document.body).backgroundColor : '';
  const rootBg = getComputedStyle(document.documentElement).backgroundColor;
  return {
    title: document.title,
    docH: document.documentElement.scrollHeight,
    pageBg: !clear(bodyBg) ? bodyBg : !clear(rootBg) ? rootBg : 'rgb(255, 255, 255)',
    bg: ranked(bg, 8), fg: ranked(fg, 8), border: ranked(border, 5), fonts: ranked(fonts, 5), type: ranked(type, 12),
    radii: ranked(radii, 6), shadows: ranked(shadows, 3), gaps: ranked(gaps, 8), pads: ranked(pads, 10),
    motion: ranked(motion, 5), widths: ranked(widths, 4),
    h1: role('h1'), h2: role('h2'), h3: role('h3'), p: role('main p, article p, section p, p'),
    nav: role('nav a, header a'), small: role('footer p, footer a, small'),
    button, vars,
  };
})())JS";

// Detects libraries by window globals, marker elements and substrings of script src, with lib()
// keeping each name once in the order found. It notes at most five canvases of 40px or more with
// their page y, and groups document.getAnimations() by name, rounded duration, easing, looping and
// scroll timeline, digits replaced by N so numbered names merge; a key seen 3 times shows as "key
// ×3". Effects over the first 5000 elements are counted per kind, sticky elements folded into one
// total, and display type keeps distinct size, family and weight strings at 80px and up.
const std::string_view TECHNIQUES_SCRIPT = R"JS((() => {
  const has = (selector) => !!document.querySelector(selector);
  const global = (name) => window[name] !== undefined;
  const family = (f) => (f || '').split(',')[0].replace(/['"]/g, '');
  const count = (m, k) => m.set(k, (m.get(k) || 0) + 1);
  const ranked = (m, n) => Array.from(m.entries()).sort((a, b) => b[1] - a[1]).slice(0, n);
  const libs = [];
  const lib = (name) => { if (!libs.includes(name)) libs.push(name); };
  if (global('THREE')) lib('three.js');
  if (global('gsap')) lib('GSAP');
  if (global('ScrollTrigger')) lib('GSAP ScrollTrigger');
  if (global('Lenis') || document.documentElement.classList.contains('lenis')) lib('Lenis smooth scroll');
  if (global('PIXI')) lib('PixiJS');
  if (global('lottie') || has('lottie-player, dotlottie-player')) lib('Lottie');
  if (has('spline-viewer') || global('SPLINE')) lib('Spline 3D');
  if (global('rive') || has('canvas[class*=rive]')) lib('Rive');
  if (has('[data-framer-name], [data-framer-component-type]')) lib('Framer');
  if (has('[data-projection-id], [style*="--motion"]')) lib('Motion (framer-motion)');
  const fragments = [['three', 'three.js'], ['gsap', 'GSAP'], ['lenis', 'Lenis'], ['lottie', 'Lottie'], ['rive', 'Rive'],
                     ['spline', 'Spline'], ['ogl', 'OGL (WebGL)'], ['pixi', 'PixiJS'], ['barba', 'Barba page transitions'],
                     ['swiper', 'Swiper'], ['locomotive', 'Locomotive Scroll'], ['matter', 'Matter.js physics'],
                     ['p5', 'p5.js']];
  for (const s of document.querySelectorAll('script')) {
    const src = (s.src || '').toLowerCase();
    for (const [fragment, name] of fragments) if (src.includes(fragment)) lib(name);
  }
  const canvas = [];
  for (const c of document.querySelectorAll('canvas')) {
    if (canvas.length >= 5) break;
    const r = c.getBoundingClientRect();
    if (r.width < 40 || r.height < 40) continue;
    canvas.push(`${Math.round(r.width)}×${Math.round(r.height)} at y=${Math.round(r.top + scrollY)}` +
                (r.top < innerHeight ? ' (first screen)' : ''));
  }
  const animations = [];
  if (typeof document.getAnimations === 'function') {
    const keys = new Map();
    for (const a of document.getAnimations()) {
      const effect = a.effect;
      const timing = effect && effect.getTiming ? effect.getTiming() : {};
      const target = effect ? effect.target : null;
      const name = String(a.animationName || a.transitionProperty || (a.constructor && a.constructor.name) ||
                          'animation').replace(/\d+/g, 'N');
      const on = target ? (target.tagName.toLowerCase() + (target.classList && target.classList.length ?
                                                           '.' + target.classList[0] : '')).replace(/\d+/g, 'N') : '';
      let key = `${name} ${Math.round(Number(timing.duration) || 0)}ms ${timing.easing || ''}`;
      if (timing.iterations === Infinity) key += ' looping';
      if (a.timeline && /Scroll|View/.test(a.timeline.constructor.name)) key += ' scroll-driven';
      count(keys, key + ' on ' + on);
    }
    for (const [key, n] of ranked(keys, 10)) animations.push(n > 1 ? `${key} ×${n}` : key);
  }
  const effects = new Map(), display = [];
  let sticky = 0;
  for (const el of Array.from(document.querySelectorAll('body *')).slice(0, 5000)) {
    const cs = getComputedStyle(el);
    if (cs.backdropFilter && cs.backdropFilter !== 'none') count(effects, 'backdrop-filter ' + cs.backdropFilter);
    if (cs.mixBlendMode !== 'normal') count(effects, 'mix-blend-mode ' + cs.mixBlendMode);
    if (cs.filter !== 'none') count(effects, 'filter ' + cs.filter.slice(0, 40));
    if (cs.clipPath !== 'none') count(effects, 'clip-path');
    if ((cs.maskImage || cs.webkitMaskImage || 'none') !== 'none') count(effects, 'mask-image');
    if (cs.backgroundClip === 'text' || cs.webkitBackgroundClip === 'text') count(effects, 'gradient text');
    if (cs.transformStyle === 'preserve-3d' || cs.perspective !== 'none') count(effects, '3D transforms');
    const image = cs.backgroundImage;
    if (image.includes('conic-gradient')) count(effects, 'conic gradient');
    else if (image.includes('radial-gradient')) count(effects, 'radial gradient');
    else if (image.includes('linear-gradient')) count(effects, 'linear gradient');
    if (cs.animationTimeline && cs.animationTimeline !== 'auto' && cs.animationTimeline !== 'none')
      count(effects, 'CSS scroll-driven animation');
    if (cs.viewTransitionName && cs.viewTransitionName !== 'none') count(effects, 'view transitions');
    if (cs.fontVariationSettings && cs.fontVariationSettings !== 'normal')
      count(effects, 'variable font axes ' + cs.fontVariationSettings);
    if (cs.position === 'sticky') sticky++;
    if (parseFloat(cs.fontSize) >= 80 && (el.innerText || '').trim()) {
      const d = `${Math.round(parseFloat(cs.fontSize))}px ${family(cs.fontFamily)} ${cs.fontWeight}`;
      if (!display.includes(d)) display.push(d);
    }
  }
  if (sticky) effects.set('position: sticky', sticky);
  const media = [];
  const videos = Array.from(document.querySelectorAll('video')).filter((v) => v.getBoundingClientRect().width > 100);
  if (videos.length)
    media.push(`${videos.length} video${videos.length > 1 ? 's' : ''}` +
               (videos.some((v) => v.autoplay || v.muted) ? ' (autoplaying)' : ''));
  const svgAnimations = document.querySelectorAll('svg animate, svg animateTransform, svg animateMotion').length;
  if (svgAnimations) media.push(`${svgAnimations} SVG animations`);
  const svgs = Array.from(document.querySelectorAll('svg')).filter((s) => s.getBoundingClientRect().width > 200).length;
  if (svgs) media.push(`${svgs} large SVG illustrations`);
  const images = Array.from(document.images).filter((i) => i.getBoundingClientRect().width > 300).length;
  if (images) media.push(`${images} large images`);
  const interaction = [];
  const cursor = document.body ? getComputedStyle(document.body).cursor : '';
  if (cursor === 'none' || cursor.startsWith('url')) interaction.push('custom cursor');
  if (has('[style*="--mouse"], [style*="--x"], [data-cursor]')) interaction.push('pointer-reactive elements');
  if (has('input[type=text], input[type=search], textarea, [contenteditable=true]'))
    interaction.push('something to type into on the page');
  if (has('[role=tab], [role=tablist]')) interaction.push('tabs');
  return {libs, canvas, animations, effects: ranked(effects, 12).map(([k, n]) => `${k} ×${n}`), media,
          type: display.slice(0, 4), interaction};
})())JS";

}  // namespace qelt::design
