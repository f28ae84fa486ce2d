#!/usr/bin/env bash
# Makes the demo programme's audio in the folder given: four music-like
# tracks (plucked arpeggios over a pad, about 45 s each), three spoken spots
# over a soft bed, one exact-time announcement, the desk panel's three
# alert recordings and its chime, all as MP3. Uses sox, lame and espeak-ng;
# makes nothing that already exists.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# One bar of a chord as a plucked arpeggio: four notes of 0.3 s each.
arpeggio() {  # file notes...
  local file="$1"
  shift
  local parts=()
  local i=0
  for n in "$@"; do
    sox -n -r 44100 -c 2 "$tmp/n$i.wav" synth 0.3 pluck "$n" fade 0 0.3 0.2 gain -8
    parts+=("$tmp/n$i.wav")
    i=$((i + 1))
  done
  sox "${parts[@]}" "$file"
}

track() {  # name seconds chords (each "root third fifth octave")...
  local name="$1" seconds="$2"
  shift 2
  [ -f "$out/$name.mp3" ] && return 0
  local bars=() k=0
  for chord in "$@"; do
    # shellcheck disable=SC2086
    arpeggio "$tmp/bar$k.wav" $chord $chord
    bars+=("$tmp/bar$k.wav")
    k=$((k + 1))
  done
  sox "${bars[@]}" "$tmp/phrase.wav"
  local reps
  reps=$(( seconds * 10 / $(sox --i -D "$tmp/phrase.wav" | awk '{printf "%d", $1 * 10}') ))
  sox "$tmp/phrase.wav" "$tmp/melody.wav" repeat "$reps" reverb 40
  local len
  len=$(sox --i -D "$tmp/melody.wav")
  # A low pad under the melody, on the progression's first root.
  local root="${1%% *}"
  sox -n -r 44100 -c 2 "$tmp/pad.wav" synth "$len" sine "${root%?}2" sine "${root%?}3" tremolo 0.2 40 gain -22
  sox -m "$tmp/melody.wav" "$tmp/pad.wav" "$tmp/mix.wav" fade 1 "$len" 2 norm -3
  lame --quiet -b 128 "$tmp/mix.wav" "$out/$name.mp3"
}

spot() {  # name text
  local name="$1" text="$2"
  [ -f "$out/$name.mp3" ] && return 0
  espeak-ng -v pt-br -s 150 -w "$tmp/voice.wav" "$text"
  sox "$tmp/voice.wav" -r 44100 -c 2 "$tmp/voice2.wav" pad 0.6 0.6 norm -2
  local len
  len=$(sox --i -D "$tmp/voice2.wav")
  sox -n -r 44100 -c 2 "$tmp/bed.wav" synth "$len" sine C4 sine E4 sine G4 gain -30 fade 0.3 "$len" 0.5
  sox -m "$tmp/voice2.wav" "$tmp/bed.wav" "$tmp/spot.wav" norm -3
  lame --quiet -b 128 "$tmp/spot.wav" "$out/$name.mp3"
}

track music-1 45 "C4 E4 G4 C5" "A3 C4 E4 A4" "F3 A3 C4 F4" "G3 B3 D4 G4"
track music-2 45 "D4 F#4 A4 D5" "B3 D4 F#4 B4" "G3 B3 D4 G4" "A3 C#4 E4 A4"
track music-3 45 "E4 G4 B4 E5" "C4 E4 G4 C5" "D4 F#4 A4 D5" "B3 D#4 F#4 B4"
track music-4 45 "F4 A4 C5 F5" "D4 F4 A4 D5" "A#3 D4 F4 A#4" "C4 E4 G4 C5"
spot spot-1 "Aproveite as ofertas do dia! Frutas e verduras fresquinhas com até trinta por cento de desconto."
spot spot-2 "Na padaria, pão quentinho saindo agora. Passe lá e experimente!"
spot spot-3 "Farmácia Brisa: vitaminas e protetor solar com preços especiais nesta semana."
spot exact-1 "Atenção, clientes: a promoção relâmpago começa agora no açougue."

# The desk panel's alerts: a staff message each, no bed under the voice.
alert() {  # name text
  local name="$1" text="$2"
  [ -f "$out/$name.mp3" ] && return 0
  espeak-ng -v pt-br -s 145 -w "$tmp/voice.wav" "$text"
  sox "$tmp/voice.wav" -r 44100 -c 2 "$tmp/alert.wav" pad 0.3 0.5 norm -2
  lame --quiet -b 128 "$tmp/alert.wav" "$out/$name.mp3"
}

alert alert-limpeza "Equipe de limpeza, favor comparecer ao corredor cinco."
alert alert-caixa "Atenção, operadores: abram mais um caixa, por favor."
alert alert-fechamento "Senhores clientes, a loja fecha em quinze minutos. Obrigado pela preferência."

# The chime before an alert: two soft bell tones, high then low.
if [ ! -f "$out/chime.mp3" ]; then
  sox -n -r 44100 -c 2 "$tmp/ding.wav" synth 0.7 sine E5 sine E6 fade 0 0.7 0.6 gain -10
  sox -n -r 44100 -c 2 "$tmp/dong.wav" synth 1.0 sine C5 sine C6 fade 0 1.0 0.9 gain -10
  sox "$tmp/ding.wav" "$tmp/dong.wav" "$tmp/chime.wav" norm -3
  lame --quiet -b 128 "$tmp/chime.wav" "$out/chime.mp3"
fi
