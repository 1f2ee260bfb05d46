// Loading quotes: a light-hearted line under the progress bar that changes
// every four seconds while the time left of a download is still unknown.
// The page script starts and stops the rotation; this part only makes turns
// and answers the F key.

const poolQuotes = [
  "Sorry, the princess was trapped in another castle",
  "Press 'F' to pay respects to finding your item",
  "Hello Mario.",
  "Orvane appreciates you.",
  "Brixo loves you",
  "Orvane likes shorts! They're comfy and easy to wear!",
  "Orvane wants to remind you to touch grass"
];

const snakeSequence = ["Snake?", "Snake?!", "SNAAAAAAKE!"];

let quoteInterval = null;
let isSnakeActive = false;
let currentSnakeIndex = 0;

// One turn. mediaType is "audio" or "video" and fills in "your item".
function rotateQuotes(mediaType) {
  const quoteBox = document.getElementById('loading-quote');
  const toast = document.getElementById('respect-toast');
  toast.style.opacity = '0';
  toast.setAttribute('aria-hidden', 'true');

  // Half of the turns outside a sequence begin one; a running sequence
  // draws nothing until its three steps are shown.
  if (!isSnakeActive && Math.random() < 0.5) {
    isSnakeActive = true;
    currentSnakeIndex = 0;
  }

  if (isSnakeActive) {
    quoteBox.textContent = snakeSequence[currentSnakeIndex];
    currentSnakeIndex++;
    if (currentSnakeIndex >= snakeSequence.length) {
      isSnakeActive = false;
    }
  } else {
    const quote = poolQuotes[Math.floor(Math.random() * poolQuotes.length)];
    // A replacer function, so nothing in the label is read as a "$" pattern.
    quoteBox.textContent = quote.replace('your item', () => 'your ' + mediaType);
  }
}

window.addEventListener('keydown', (event) => {
  if (typeof event.key !== 'string' || event.key.toLowerCase() !== 'f') {
    return;
  }
  if (document.getElementById('loading-quote').textContent.includes("Press 'F'")) {
    const toast = document.getElementById('respect-toast');
    toast.style.opacity = '1';
    toast.setAttribute('aria-hidden', 'false');
  }
});
