// Why clips are not being stored: what failed and the error it gave. `clips`
// counts the clips that could not be stored since the last one that was.
export interface StorageProblem {
  what: "open" | "store";
  error: string;
  clips: number;
}

function headingText(problem: StorageProblem): string {
  if (problem.what === "open") return "⚠️ データベースを読み込めませんでした";
  return `⚠️ クリップを保存できませんでした（${problem.clips} 件）`;
}

// A banner above the view while clips cannot be stored. It asks nothing of the
// user and stands in the way of nothing; it goes once a clip is stored again.
export default function StorageNotice({ problem }: { problem: StorageProblem | null }) {
  if (!problem) return null;
  return (
    <div className="storage-notice" role="status" data-testid="storage-notice">
      <span className="storage-notice-heading">{headingText(problem)}</span>
      <span className="storage-notice-detail">{problem.error}</span>
    </div>
  );
}
