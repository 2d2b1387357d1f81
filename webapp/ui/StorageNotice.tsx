// Why clips are not being read or stored. `unread`: the error that kept the clips in the file
// from being listed. `unstored`: the error that keeps clips from being stored, and how many could
// not be since the last one that was (none when the trouble was seen before any clip came).
export interface StorageProblem {
  unread: string | null;
  unstored: { error: string; clips: number } | null;
}

interface NoticeLine {
  heading: string;
  error: string;
}

function noticeLines({ unread, unstored }: StorageProblem): NoticeLine[] {
  // One trouble that keeps the file from being either read or written (it cannot be opened, or
  // is locked) is told once.
  if (unread !== null && unstored !== null && unstored.clips === 0 && unstored.error === unread) {
    return [{ heading: "⚠️ クリップを読み込めず、保存もできません", error: unread }];
  }
  const lines: NoticeLine[] = [];
  if (unread !== null) lines.push({ heading: "⚠️ 保存済みのクリップを読み込めませんでした", error: unread });
  if (unstored !== null) {
    const heading =
      unstored.clips === 0 ? "⚠️ 新しいクリップを保存できません" : `⚠️ クリップを保存できませんでした（${unstored.clips} 件）`;
    lines.push({ heading, error: unstored.error });
  }
  return lines;
}

// A banner above the view while clips cannot be read or stored, each trouble with the database's
// own message. It asks nothing of the user and stands in the way of nothing; a trouble's line
// goes once the clips are listed, or a clip is stored, again.
export default function StorageNotice({ problem }: { problem: StorageProblem | null }) {
  if (!problem) return null;
  return (
    <div className="storage-notice" role="status" data-testid="storage-notice">
      {noticeLines(problem).map((line) => (
        <div key={line.heading} className="storage-notice-line">
          <span className="storage-notice-heading">{line.heading}</span>
          <span className="storage-notice-detail">{line.error}</span>
        </div>
      ))}
    </div>
  );
}
