#!/bin/bash
# Draws the banner and the program icon into images/.
# Needs only Debian packages: imagemagick, icoutils, fonts-comic-neue.
set -euo pipefail
cd "$(dirname "$0")"

out=images
fonts=/usr/share/fonts/opentype/comic-neue
for tool in convert icotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install imagemagick icoutils)" >&2; exit 1; }
done
[ -f "$fonts/ComicNeue-Bold.otf" ] || { echo "missing $fonts (apt-get install fonts-comic-neue)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/icons"

# Without these, ImageMagick stamps the current time into every PNG and
# re-running the script would change files that did not change.
png_opts=(-strip -define png:exclude-chunks=date,time)

# The glyph, on a 256x256 grid: a speech bubble with "ZQ" cut out of it.
# The letters were laid out as round-capped strokes 26 px wide (Z: polyline
# 42,58 104,58 42,150 104,150; Q: ellipse at 182,104 radii 36x48, tail
# 188,126 to 220,164) and written down here as their outlines, so that the
# whole glyph is one path filled even-odd. That way the SVG needs no mask,
# which not every icon renderer supports, and ImageMagick draws the very
# same shape for the PNGs.
bubble='M 52,16 H 204 A 44 44 0 0 1 248,60 V 148 A 44 44 0 0 1 204,192 H 118 L 34,242 L 60,192 H 52 A 44 44 0 0 1 8,148 V 60 A 44 44 0 0 1 52,16 Z'
letter_z='M 42,45 L 104,45 A 13 13 0 0 1 114.78,65.27 L 66.44,137 L 104,137 A 13 13 0 0 1 117,150 A 13 13 0 0 1 104,163 L 42,163 A 13 13 0 0 1 31.22,142.73 L 79.56,71 L 42,71 A 13 13 0 0 1 29,58 Z'
letter_q='M 219.51,143.24 L 229.94,155.63 A 13 13 0 0 1 228.37,173.94 A 13 13 0 0 1 210.06,172.37 L 200.18,160.65 A 49 61 0 1 1 219.51,143.24 Z'
counter_q='M 201.69,122.08 A 23 35 0 1 0 181.95,139 L 178.06,134.37 A 13 13 0 0 1 179.63,116.06 A 13 13 0 0 1 197.94,117.63 Z'
glyph="$bubble $letter_z $letter_q $counter_q"

cat >"$out/zq-file-creator.svg" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <title>ZQ File Creator</title>
  <path fill="#000000" fill-rule="evenodd" d="$glyph"/>
</svg>
EOF

# draw_glyph SIZE COLOUR OUT: renders the path straight at SIZE, which
# gives crisper edges than shrinking the 256 px picture.
draw_glyph() {
    local scale
    scale=$(awk -v n="$1" 'BEGIN { printf "%.6f", n / 256 }')
    convert -size "$1x$1" xc:none -fill "$2" \
        -draw "scale $scale,$scale fill-rule evenodd path '$glyph'" "$3"
}

# At 16x16 the scaled strokes blur into grey, so that size is drawn by hand,
# pixel by pixel: '#' is black, '.' is transparent.
cat >"$tmp/glyph16.xpm" <<'EOF'
/* XPM */
static char *glyph16[] = {
"16 16 2 1",
"# c #000000",
". c None",
".##############.",
"################",
"#......##.....##",
"#......#..###..#",
"####..##..###..#",
"###..###..###..#",
"##..####..##.#.#",
"#..#####..###..#",
"#......##......#",
"#......###.....#",
"#############..#",
".##############.",
"...###..........",
"...##...........",
"...#............",
"................"
};
EOF

# Desktop icons: RGBA, black glyph on a transparent ground.
convert "$tmp/glyph16.xpm" "${png_opts[@]}" "PNG32:$out/icons/zq-file-creator-16.png"
for n in 32 48 64 128 256; do
    draw_glyph "$n" black "$tmp/glyph$n.png"
    convert "$tmp/glyph$n.png" "${png_opts[@]}" "PNG32:$out/icons/zq-file-creator-$n.png"
done

# Windows icon: 16 and 32 px, each at 4 and 8 bits per pixel. Those formats
# have only an on/off transparency mask, so the soft edges are cut at half
# alpha. icotool takes only palette PNGs for these depths. The 24, 48 and
# 64 px images, with alpha, are what 144 and 192 DPI screens ask for.
convert "$tmp/glyph16.xpm" "PNG8:$tmp/ico16.png"
convert "$tmp/glyph32.png" -channel A -threshold 50% +channel "PNG8:$tmp/ico32.png"
draw_glyph 24 black "$tmp/glyph24.png"
icotool -c -o "$out/zq-file-creator.ico" \
    --bit-depth=4 "$tmp/ico16.png" --bit-depth=4 "$tmp/ico32.png" \
    --bit-depth=8 "$tmp/ico16.png" --bit-depth=8 "$tmp/ico32.png" \
    --bit-depth=32 "$tmp/glyph24.png" --bit-depth=32 "$tmp/glyph48.png" --bit-depth=32 "$tmp/glyph64.png"

# Banner, 256x64: the glyph in light on the left, three centred lines of text
# to its right, on a dark ground that fades into the black window behind it.
# Drawn again at 1.5 and 2 times the size for high-DPI screens, rather than
# enlarged, so that its letters stay sharp there.
line() { # COLOUR FONT SIZE TEXT OUT
    convert -density 72 -background none -fill "$1" -font "$fonts/$2" \
        -pointsize "$3" label:"$4" -trim +repage "$5"
}
banner() { # SCALE OUT
    local s=$1
    at() { awk -v s="$s" -v n="$1" 'BEGIN { printf "%d", n * s + 0.5 }'; }
    line '#ffc857' ComicNeue-BoldItalic.otf "$(at 14)" "Zendrik's" "$tmp/line1.png"
    line '#ffffff' ComicNeue-Bold.otf "$(at 26)" "ZQ File Creator" "$tmp/line2.png"
    line '#aab4c8' ComicNeue-Regular.otf "$(at 11)" "by Zendrik - Talvor Coms" "$tmp/line3.png"
    convert -background none "$tmp/line1.png" -size "1x$(at 4)" xc:none "$tmp/line2.png" \
        -size "1x$(at 6)" xc:none "$tmp/line3.png" -gravity center -append "$tmp/text.png"
    convert -size "$(at 192)x$(at 64)" xc:none "$tmp/text.png" -gravity center -composite "$tmp/textarea.png"
    draw_glyph "$(at 48)" '#e8f0ff' "$tmp/banner-glyph.png"
    # BMP3 with no alpha: the plain 40-byte header that both Win32 LoadImage
    # and Qt read, 24 bits per pixel.
    convert -size "$(at 256)x$(at 64)" gradient:'#1c2a4a-#070a12' \
        "$tmp/banner-glyph.png" -gravity northwest -geometry "+$(at 6)+$(at 8)" -composite \
        "$tmp/textarea.png" -geometry "+$(at 60)+0" -composite \
        -alpha off -type TrueColor -compress none "BMP3:$2"
}
banner 1 "$out/banner.bmp"
banner 1.5 "$out/banner@1.5x.bmp"
banner 2 "$out/banner@2x.bmp"

echo "images written to $(pwd)/$out"
