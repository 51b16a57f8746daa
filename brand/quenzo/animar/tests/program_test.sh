#!/bin/sh
# End-to-end runs of quenzo-animar: messages, exit statuses, frame folders and the encoder's arguments
# (recorded by a fake ffmpeg early in PATH), then the real ffmpeg when it is installed.
set -u
tool="$1"
cenatool="$2"  # the tool with only a small stand-in scene "desafio"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR" "$work/bin"
fails=0
fail() { echo "FALHA: $*"; fails=$((fails + 1)); }
expect() {  # expect STATUS STDERR-TEXT -- args...
  want_status=$1; want_err=$2; shift 3
  "$tool" "$@" >"$work/out" 2>"$work/err"; st=$?
  [ "$st" = "$want_status" ] || fail "$* : status $st, esperava $want_status"
  [ "$(cat "$work/err")" = "$want_err" ] || fail "$* : stderr '$(cat "$work/err")', esperava '$want_err'"
}
uso='uso: quenzo-animar --roteiro demo|<arquivo.json> --out saida.mp4|.gif|.webm|.mov|pasta/ [--tamanho 512] [--fps 30] [--fundo "#15161A"|transparente] [--seed 42] [--loop N]'
usocena='uso: quenzo-animar --cena desafio|esqueleto|massinha|massinha-toque --out cena.mp4'
expect 1 "$uso" -- --out x.mp4
expect 1 "$uso" -- --roteiro demo
expect 1 "$uso" -- --roteiro demo --out x.mp4 --fps 0
expect 1 "$uso" -- --roteiro demo --out x.mp4 --fps -5
expect 1 "$uso" -- --roteiro demo --out x.mp4 --fps nan
expect 1 "$uso" -- --roteiro demo --out x.mp4 --fps inf
expect 1 "roteiro não encontrado: Demo" -- --roteiro Demo --out x.mp4
expect 1 "$usocena" -- --cena outra --out x.mp4
expect 1 "$usocena" -- --cena desafio
echo '[{"estado":"parado","segundos":0.2},{"estado":"voando","segundos":1}]' >"$work/bad.json"
expect 1 "estado desconhecido: voando" -- --roteiro "$work/bad.json" --out "$work/bad/" --fps 10 --tamanho 40
[ -f "$work/bad/f00001.png" ] && [ ! -e "$work/bad/f00002.png" ] || fail "frames before a bad state"

# Folder output: frames written beside what is there, nothing removed.
echo '[{"estado":"pensando","segundos":0.5}]' >"$work/r.json"
mkdir -p "$work/q" && echo keep >"$work/q/outro.txt"
"$tool" --roteiro "$work/r.json" --out "$work/q/" --fps 10 --tamanho 64 >"$work/out" 2>&1 || fail "folder run"
[ "$(cat "$work/out")" = "QUADROS: 5 em $work/q/" ] || fail "folder line: $(cat "$work/out")"
[ -f "$work/q/outro.txt" ] && [ -f "$work/q/f00004.png" ] && [ ! -e "$work/q/f00005.png" ] || fail "folder content"

# Unsupported format: after the frames, before the encoder.
expect 1 "formato não suportado: .avi (use mp4, gif, webm, mov ou uma pasta/)" -- --roteiro "$work/r.json" --out "$work/x.avi" --fps 10 --tamanho 32
rm -rf "$TMPDIR"/quenzo-*  # the frames of an unsupported format stay behind

# The fake encoder records its arguments.
cat >"$work/bin/ffmpeg" <<'FAKE'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$FAKE_LOG"
ls "$(dirname "$7")" >"$FAKE_LOG.frames"
exit ${FAKE_STATUS:-0}
FAKE
chmod +x "$work/bin/ffmpeg"
export FAKE_LOG="$work/args"
PATH="$work/bin:$PATH" "$tool" --roteiro "$work/r.json" --out "$work/V.MP4" --fps 10 --tamanho 32 --fundo transparente >"$work/out" 2>&1 || fail "fake mp4"
[ "$(cat "$work/out")" = "VIDEO: $work/V.MP4 (5 quadros, 0.5 s)" ] || fail "video line: $(cat "$work/out")"
[ "$(sed -n 5p "$work/args")" = "10.0" ] || fail "frame rate text $(sed -n 6p "$work/args")"
[ "$(sed -n 9p "$work/args")" = "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x00000000" ] || fail "pad $(sed -n 10p "$work/args")"
[ "$(sed -n 11p "$work/args")" = "libx264" ] || fail "codec"
[ "$(wc -l <"$work/args.frames")" = 5 ] || fail "frames seen by the encoder"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left: $(ls "$TMPDIR")"
cd "$work"
PATH="$work/bin:$PATH" "$tool" --roteiro "$work/r.json" --out "-x.gif" --fps 60 --tamanho 32 >/dev/null 2>&1 || fail "fake gif"
[ "$(tail -n1 "$work/args")" = "./-x.gif" ] || fail "option-like output $(tail -n1 "$work/args")"
[ "$(sed -n 9p "$work/args" | cut -c1-8)" = "fps=25.0" ] || fail "gif rate"
FAKE_STATUS=3 PATH="$work/bin:$PATH" "$tool" --roteiro "$work/r.json" --out "$work/y.webm" --fps 10 --tamanho 32 >/dev/null 2>"$work/err"
[ $? = 1 ] && [ "$(cat "$work/err")" = "ffmpeg falhou (3). Precisa do ffmpeg instalado: sudo apt install ffmpeg" ] || fail "encoder failure: $(cat "$work/err")"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after a failure"

# Scene mode, through the stand-in scene (5 frames of 100 × 80 at 10 fps).
tool="$cenatool"
expect 1 'a cena "esqueleto" ainda não está disponível nesta versão do quenzo-animar' -- --cena esqueleto --out "$work/e.mp4"
expect 1 "$usocena" -- --cena desafio --out "$work/c.mp4" --fps 0
mkdir -p "$work/misc" && echo keep >"$work/misc/notas.txt"
expect 1 "não vou substituir $work/misc/: use uma pasta nova, vazia ou só com quadros fNNNNN.png" -- --cena desafio --out "$work/misc/" --fps 10
[ -f "$work/misc/notas.txt" ] && [ -z "$(ls "$TMPDIR")" ] || fail "refused folder touched, or frames rendered"
"$tool" --cena desafio --out "$work/cena/" --fps 10 >"$work/out" 2>&1 || fail "scene folder: $(cat "$work/out")"
[ "$(cat "$work/out")" = "QUADROS: 5 em $work/cena/" ] || fail "scene folder line: $(cat "$work/out")"
[ "$(ls "$work/cena" | tr '\n' ' ')" = "f00000.png f00001.png f00002.png f00003.png f00004.png " ] || fail "scene frames: $(ls "$work/cena")"
"$tool" --cena desafio --out "$work/cena/" --fps 4 >/dev/null 2>&1 || fail "scene folder again"
[ "$(ls "$work/cena" | tr '\n' ' ')" = "f00000.png f00001.png " ] || fail "scene frames replaced: $(ls "$work/cena")"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left: $(ls "$TMPDIR")"
mkdir -p "$work/vazia" && (cd "$work/vazia" && "$tool" --cena desafio --out ./ --fps 10 >"$work/out" 2>&1) || fail "scene into ./: $(cat "$work/out")"
[ "$(cat "$work/out")" = "QUADROS: 5 em ./" ] && [ -f "$work/vazia/f00004.png" ] || fail "scene into ./ : $(cat "$work/out")"
if [ -d /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/animar-XXXXXX)
  TMPDIR="$shm" "$tool" --cena desafio --out "$work/outra/" --fps 10 >/dev/null 2>"$work/err" || fail "scene across file systems: $(cat "$work/err")"
  [ -f "$work/outra/f00004.png" ] && [ -z "$(ls "$shm")" ] || fail "frames across file systems"
  rm -rf "$shm"
fi
"$tool" --cena desafio --out /proc/quenzo-animar-teste/ --fps 10 >/dev/null 2>"$work/err"
[ $? = 1 ] && grep -q "^não foi possível pôr os quadros em /proc/quenzo-animar-teste/ (.*); eles ficaram em $TMPDIR/cena-" "$work/err" || fail "unplaceable frames: $(cat "$work/err")"
rm -rf "$TMPDIR"/cena-*
"$tool" --cena desafio --out "$work/c.mp4" --largura 0 >/dev/null 2>"$work/err"
[ $? = 1 ] && grep -q "^não foi possível gravar o quadro f00000.png em $TMPDIR/cena-" "$work/err" || fail "missing scene frame: $(cat "$work/err")"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after a missing frame"
PATH="$work/bin:$PATH" "$tool" --cena desafio --out "$work/c.gif" --fps 10 >"$work/out" 2>&1 || fail "fake scene gif"
[ "$(cat "$work/out")" = "VIDEO: $work/c.gif (5 quadros)" ] || fail "scene video line: $(cat "$work/out")"
[ "$(sed -n 9,11p "$work/args" | tr '\n' ' ')" = "pad=ceil(iw/2)*2:ceil(ih/2)*2 -c:v libx264 " ] || fail "scene args: $(cat "$work/args")"
FAKE_STATUS=2 PATH="$work/bin:$PATH" "$tool" --cena desafio --out "$work/c.mp4" --fps 10 >/dev/null 2>"$work/err"
[ $? = 1 ] && [ "$(cat "$work/err")" = "ffmpeg falhou" ] || fail "scene encoder failure: $(cat "$work/err")"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after a scene encoder failure"
tool="$1"

# The real scenes "desafio" and "esqueleto": frame counts from the accumulated time, frame sizes from
# --largura (the height of an "esqueleto" frame is rounded up), and one encoded clip.
png_size() {  # width x height of a PNG file, from its header
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'
}
for spec in "desafio 100 35 100x80" "esqueleto 90 32 90x96"; do
  set -- $spec
  rm -rf "$work/real-$1"
  "$tool" --cena "$1" --out "$work/real-$1/" --fps 2 --largura "$2" >"$work/out" 2>&1 || fail "real $1: $(cat "$work/out")"
  [ "$(cat "$work/out")" = "QUADROS: $3 em $work/real-$1/" ] || fail "real $1 line: $(cat "$work/out")"
  [ "$(ls "$work/real-$1" | wc -l)" = "$3" ] || fail "real $1 frames: $(ls "$work/real-$1" | wc -l)"
  [ "$(png_size "$work/real-$1/f00000.png")" = "$4" ] || fail "real $1 size: $(png_size "$work/real-$1/f00000.png")"
done

# The clay scenes write their own frames: their counts, their size from --largura, and a frame that cannot
# be made.
"$tool" --cena massinha-toque --out "$work/toque/" --fps 24 --largura 100 >"$work/out" 2>&1 || fail "toque folder: $(cat "$work/out")"
[ "$(cat "$work/out")" = "QUADROS: 14 em $work/toque/" ] || fail "toque folder line: $(cat "$work/out")"
[ "$(ls "$work/toque" | wc -l)" = 14 ] && [ -f "$work/toque/f00013.png" ] || fail "toque frames: $(ls "$work/toque")"
"$tool" --cena massinha --out "$work/massinha/" --largura 40 >"$work/out" 2>&1 || fail "massinha folder: $(cat "$work/out")"
[ "$(cat "$work/out")" = "QUADROS: 258 em $work/massinha/" ] || fail "massinha folder line: $(cat "$work/out")"
[ "$(ls "$work/massinha" | wc -l)" = 258 ] && [ -f "$work/massinha/f00257.png" ] || fail "massinha frames"
"$tool" --cena massinha --out "$work/m.mp4" --largura 0 >/dev/null 2>"$work/err"
[ $? = 1 ] && grep -q "^não foi possível gravar o quadro f00000.png em $TMPDIR/cena-" "$work/err" || fail "missing clay frame: $(cat "$work/err")"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after a missing clay frame"

# The real encoder.
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null; then
  for ext in mp4 gif webm; do
    "$tool" --roteiro "$work/r.json" --out "$work/real.$ext" --fps 10 --tamanho 50 >/dev/null 2>"$work/err" || fail "real $ext: $(cat "$work/err")"
    info=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$work/real.$ext")
    case $ext in
      mp4) want="110,116,yuv420p,5" ;;
      webm) want="110,116,yuv420p,5" ;;
      gif) want="110,116,bgra,5" ;;
    esac
    [ "$info" = "$want" ] || fail "ffprobe $ext: $info, esperava $want"
  done
  "$cenatool" --cena desafio --out "$work/cena.mp4" --fps 10 >/dev/null 2>"$work/err" || fail "real scene: $(cat "$work/err")"
  info=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$work/cena.mp4")
  [ "$info" = "100,80,yuv420p,5" ] || fail "ffprobe scene: $info"
  "$tool" --cena esqueleto --out "$work/esqueleto.mp4" --fps 2 --largura 90 >"$work/out" 2>"$work/err" || fail "real esqueleto mp4: $(cat "$work/err")"
  [ "$(cat "$work/out")" = "VIDEO: $work/esqueleto.mp4 (32 quadros)" ] || fail "real esqueleto mp4 line: $(cat "$work/out")"
  info=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$work/esqueleto.mp4")
  [ "$info" = "90,96,yuv420p,32" ] || fail "ffprobe esqueleto: $info"
  "$tool" --cena massinha-toque --out "$work/toque.mp4" --largura 99 >/dev/null 2>"$work/err" || fail "real clay scene: $(cat "$work/err")"
  info=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$work/toque.mp4")
  [ "$info" = "100,106,yuv420p,18" ] || fail "ffprobe clay scene: $info"
else
  echo "ffmpeg/ffprobe não instalados: sem o teste com o codificador real"
fi
[ $fails = 0 ] && echo OK
exit $fails
