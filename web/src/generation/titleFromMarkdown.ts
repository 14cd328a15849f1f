const defaultTitle = "Acta de reunión";
const maxTitleLength = 500;

// A "#" at a line's start, whitespace (line breaks too, so a lone "#" takes the text below it),
// then the title up to the end of its line.
const levelOneHeading = /^#\s+(\S.*)$/m;

/** The minute's title: the first level-one heading, else the first text line, else the name. */
export function titleFromMarkdown(markdown: string, meetingName: string): string {
  const heading = levelOneHeading.exec(markdown);
  let title: string;
  if (heading) {
    title = heading[1].trim();
  } else {
    const firstLine = markdown.split("\n").find((line) => line.trim() !== "") ?? "";
    title = firstLine.replace(/^#+\s*/, "").trim();
  }
  if (!title) title = meetingName.trim() || defaultTitle;
  return title.slice(0, maxTitleLength);
}
