// Small helpers over the document. Every text from outside the page goes in through textContent,
// so a name or a sentence carrying markup characters is shown as those characters.

export function byId(id) {
  return document.getElementById(id);
}

export function setText(id, text) {
  byId(id).textContent = text == null ? '' : String(text);
}

// A list entry of three lines: a strong first line, a line of text and a small line under it.
export function listItem(strong, line, small) {
  const item = document.createElement('li');
  const first = document.createElement('strong');
  first.textContent = strong;
  const second = document.createElement('span');
  second.textContent = line;
  const third = document.createElement('small');
  third.textContent = small;
  item.append(first, second, third);
  return item;
}
