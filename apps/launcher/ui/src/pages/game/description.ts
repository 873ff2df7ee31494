// The platform's description mark-up, turned into plain text with line
// breaks. The result is only ever shown as text: whatever else the platform
// wrote, HTML included, stays visible as written and is never interpreted.
const heading = /\[h2\]([\s\S]*?)\[\/h2\]/g;

export function convertDescription(text: string): string {
  return text
    .replace(heading, "$1\n")
    .replaceAll("[*]", "• ")
    .replaceAll("[list]", "")
    .replaceAll("[/list]", "")
    .trim();
}
