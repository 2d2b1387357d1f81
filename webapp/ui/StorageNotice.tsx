import type { CSSProperties } from "react";

// Why clips are not being stored: what failed and the error it gave. `clips`
// counts the clips that could not be stored since the last one that was.
export interface StorageProblem {
  what: "open" | "store";
  error: string;
  clips: number;
}

const banner: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  gap: "2px",
  padding: "10px 18px",
  marginBottom: "14px",
  background: "var(--warning-soft)",
  border: "1px solid var(--warning-line)",
  borderRadius: "16px",
  boxShadow: "var(--shadow-sm)",
  color: "var(--text-main)",
  fontSize: "13px",
};
const heading: CSSProperties = { fontWeight: 700 };
const detail: CSSProperties = { color: "var(--text-muted)", fontSize: "12px", wordBreak: "break-word" };

function headingText(problem: StorageProblem): string {
  if (problem.what === "open") return "⚠️ データベースを読み込めませんでした";
  return `⚠️ クリップを保存できませんでした（${problem.clips} 件）`;
}

// A banner above the view while clips cannot be stored. It asks nothing of the
// user and stands in the way of nothing; it goes once a clip is stored again.
export default function StorageNotice({ problem }: { problem: StorageProblem | null }) {
  if (!problem) return null;
  return (
    <div style={banner} role="status" data-testid="storage-notice">
      <span style={heading}>{headingText(problem)}</span>
      <span style={detail}>{problem.error}</span>
    </div>
  );
}
