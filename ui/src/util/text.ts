// Cuts of texts that travel on or are shown: lengths stay counted in UTF-16 code units, as the
// page counts them, but a cut never ends inside a character. Half a surrogate pair makes the
// whole message unreadable to the host's JSON reader, and half an emoji sequence shows as
// something the sender never wrote.

const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// The longest start of `text` that is whole characters and at most `max` code units long.
export const cutText = (text: string, max: number): string => {
  if (text.length <= max) return text;
  let end = 0;
  for (const { index, segment } of graphemes.segment(text)) {
    if (index + segment.length > max) break;
    end = index + segment.length;
  }
  return text.slice(0, end);
};

// The indefinite article for a word, by its first letter: "an openai key", "a google key".
export const withArticle = (word: string): string => `${/^[aeiou]/i.test(word) ? 'an' : 'a'} ${word}`;

// `text` itself when it has at most `max` code units; otherwise its start of at most
// `keep` code units followed by `mark`.
export const shortenText = (text: string, max: number, keep: number, mark: string): string =>
  text.length <= max ? text : `${cutText(text, keep)}${mark}`;

// A one-line title of at most `max` code units: `text` with its runs of white space as single blanks, or when
// longer, its start up to the last blank that fits, followed by "…" (a single word too long for the line is cut
// where it must be).
export const cutAtWord = (text: string, max: number): string => {
  const line = text.replace(/\s+/g, ' ').trim();
  if (line.length <= max) return line;
  const start = cutText(line, max - 1);
  // The start ends at a word's end when a blank follows it.
  const blank = line.charAt(start.length) === ' ' ? start.length : start.lastIndexOf(' ');
  const kept = blank > 0 ? start.slice(0, blank) : start;
  return `${kept.replace(/[\s.,;:!?-]+$/u, '')}…`;
};
