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
expect 1 "roteiro não encontrado: $work" -- --roteiro "$work" --out x.mp4  # a folder is no script file

# Whatever cannot be finished is refused before the first frame: one line, exit 1, nothing left behind.
echo '[{"estado":"parado","segundos":2},{"estado":"voando","segundos":1}]' >"$work/bad.json"
expect 1 "estado desconhecido: voando" -- --roteiro "$work/bad.json" --out "$work/bad/" --fps 10 --tamanho 40
[ ! -e "$work/bad" ] || fail "frames before a bad state: $(ls "$work/bad")"
expect 1 "estado desconhecido: voando" -- --roteiro "$work/bad.json" --out "$work/bad.mp4" --fps 10 --tamanho 40
printf '[{"estado":"parado\\u0000lixo","segundos":0.5}]' >"$work/nul.json"
expect 1 'estado desconhecido: parado\u0000lixo' -- --roteiro "$work/nul.json" --out "$work/nul/"
printf '[{"estado":"parado","segundos":0.5,"acoes":[{"em":0,"acao":"acenar\\u0000voar"}]}]' >"$work/nul.json"
expect 1 'ação desconhecida: acenar\u0000voar' -- --roteiro "$work/nul.json" --out "$work/nul/"
longo='vídeo longo demais: mais de 5184000 quadros (no máximo 24 horas a 60 quadros por segundo)'
expect 1 "$longo" -- --roteiro demo --out "$work/x.mp4" --loop 1000000000
echo '[{"estado":"parado","segundos":1e300}]' >"$work/longo.json"
expect 1 "$longo" -- --roteiro "$work/longo.json" --out "$work/x.mp4"
expect 1 "$longo" -- --cena esqueleto --out "$work/x.mp4" --fps 1e17
expect 1 "$usocena" -- --cena desafio --out "$work/x.mp4" --fps 0.0000001
expect 1 "quadro grande demais: 15396 × 16240 pixels (no máximo 8192 de cada lado e 8192 × 4352 no total, o maior quadro do H.264)" -- --roteiro demo --out "$work/x.mp4" --tamanho 7000
expect 1 "quadro grande demais: 20000 × 16000 pixels (no máximo 8192 de cada lado e 8192 × 4352 no total, o maior quadro do H.264)" -- --cena desafio --out "$work/x.mp4" --largura 20000
# Sizes under a pixel: the usage text (the frame size's unit test has the other cases).
expect 1 "$uso" -- --roteiro demo --out "$work/x.mp4" --tamanho 0
expect 1 "$uso" -- --roteiro demo --out "$work/x.mp4" --tamanho -5
expect 1 "$usocena" -- --cena desafio --out "$work/x.mp4" --largura 0
expect 1 "$usocena" -- --cena massinha --out "$work/x.mp4" --largura -5
expect 1 "a pasta de saída não existe: $work/nada" -- --roteiro demo --out "$work/nada/x.mp4"
expect 1 "a saída é uma pasta: $work (para gravar os quadros nela, termine o caminho com /)" -- --roteiro demo --out "$work"
"$tool" --roteiro demo --out /proc/quenzo-animar.mp4 >/dev/null 2>"$work/err"
[ $? = 1 ] && grep -q "^não é possível gravar em /proc (.*)$" "$work/err" || fail "unwritable folder: $(cat "$work/err")"
echo '[]' >"$work/vazio.json"
expect 1 "roteiro sem quadros: nada para gravar em $work/x.mp4" -- --roteiro "$work/vazio.json" --out "$work/x.mp4"
"$tool" --roteiro "$work/vazio.json" --out "$work/vazio/" >"$work/out" 2>&1 || fail "empty script into a folder"
[ "$(cat "$work/out")" = "QUADROS: 0 em $work/vazio/" ] || fail "empty folder line: $(cat "$work/out")"
expect 1 "$(printf 'formato não suportado: .mp\360 (use mp4, gif, webm, mov ou uma pasta/)')" -- --roteiro demo --out "$(printf "$work/x.MP\360")"
mkdir -p "$work/semffmpeg"
PATH="$work/semffmpeg" "$tool" --roteiro "$work/bad.json" --out "$work/x.mp4" --tamanho 40 >/dev/null 2>"$work/err"
[ $? = 1 ] && [ "$(cat "$work/err")" = "estado desconhecido: voando" ] || fail "names before the encoder: $(cat "$work/err")"
echo '[{"estado":"pensando","segundos":0.2}]' >"$work/curto.json"
PATH="$work/semffmpeg" "$tool" --roteiro "$work/curto.json" --out "$work/x.mp4" --tamanho 40 >/dev/null 2>"$work/err"
[ $? = 1 ] && [ "$(cat "$work/err")" = "ffmpeg não encontrado. Precisa do ffmpeg instalado: sudo apt install ffmpeg" ] || fail "no encoder: $(cat "$work/err")"
[ -z "$(ls "$TMPDIR")" ] && [ ! -e "$work/x.mp4" ] || fail "left behind by a refused run: $(ls "$TMPDIR")"

# Folder output: frames written beside what is there, nothing removed.
echo '[{"estado":"pensando","segundos":0.5}]' >"$work/r.json"
mkdir -p "$work/q" && echo keep >"$work/q/outro.txt"
"$tool" --roteiro "$work/r.json" --out "$work/q/" --fps 10 --tamanho 64 >"$work/out" 2>&1 || fail "folder run"
[ "$(cat "$work/out")" = "QUADROS: 5 em $work/q/" ] || fail "folder line: $(cat "$work/out")"
[ -f "$work/q/outro.txt" ] && [ -f "$work/q/f00004.png" ] && [ ! -e "$work/q/f00005.png" ] || fail "folder content"

# Unsupported format: before the frames.
expect 1 "formato não suportado: .avi (use mp4, gif, webm, mov ou uma pasta/)" -- --roteiro "$work/r.json" --out "$work/x.avi" --fps 10 --tamanho 32
[ -z "$(ls "$TMPDIR")" ] || fail "frames of an unsupported format left: $(ls "$TMPDIR")"

# The fake encoder records its arguments.
cat >"$work/bin/ffmpeg" <<'FAKE'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done >"$FAKE_LOG"
ls "$(dirname "$7")" >"$FAKE_LOG.frames"
if [ "${FAKE_STATUS:-0}" != 0 ]; then
  printf 'primeira linha\nlast: Invalid argument\n\n' >&2
fi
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
[ $? = 1 ] && [ "$(cat "$work/err")" = "ffmpeg falhou (3): last: Invalid argument" ] || fail "encoder failure: $(cat "$work/err")"
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after a failure"
# The pad colour is the colour the tool read: a text that would add to the filter graph never reaches it.
for fundo in '#15161A,vflip' 'azul'; do
  PATH="$work/bin:$PATH" "$tool" --roteiro "$work/r.json" --out "$work/z.mp4" --fps 10 --tamanho 32 --fundo "$fundo" >/dev/null 2>&1 || fail "fake with $fundo"
  [ "$(sed -n 9p "$work/args")" = "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x14171A" ] || fail "pad for $fundo: $(sed -n 9p "$work/args")"
done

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
[ $? = 1 ] && grep -q "^não é possível gravar em /proc (.*)$" "$work/err" || fail "unplaceable frames: $(cat "$work/err")"
for ext in gif webm avi; do
  expect 1 "formato não suportado: .$ext (nas cenas, use mp4, mov ou uma pasta/)" -- --cena desafio --out "$work/c.$ext" --fps 10
  [ ! -e "$work/c.$ext" ] || fail "scene output .$ext left"
done
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after a refused scene: $(ls "$TMPDIR")"
PATH="$work/bin:$PATH" "$tool" --cena desafio --out "$work/c.MOV" --fps 10 >"$work/out" 2>&1 || fail "fake scene mov"
[ "$(cat "$work/out")" = "VIDEO: $work/c.MOV (5 quadros)" ] || fail "scene video line: $(cat "$work/out")"
[ "$(sed -n 9,11p "$work/args" | tr '\n' ' ')" = "pad=ceil(iw/2)*2:ceil(ih/2)*2 -c:v libx264 " ] || fail "scene args: $(cat "$work/args")"
FAKE_STATUS=2 PATH="$work/bin:$PATH" "$tool" --cena desafio --out "$work/c.mp4" --fps 10 >/dev/null 2>"$work/err"
[ $? = 1 ] && [ "$(cat "$work/err")" = "ffmpeg falhou (2): last: Invalid argument" ] || fail "scene encoder failure: $(cat "$work/err")"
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
[ -z "$(ls "$TMPDIR")" ] || fail "temporary folder left after the clay scenes"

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
  # A colour word the encoder does not know never reaches it: the fallback background pads the frames.
  "$tool" --roteiro "$work/r.json" --out "$work/azul.mp4" --fps 10 --tamanho 50 --fundo azul >/dev/null 2>"$work/err" || fail "real mp4 with a colour word: $(cat "$work/err")"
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
